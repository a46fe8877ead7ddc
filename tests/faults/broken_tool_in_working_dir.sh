#!/usr/bin/env bash
# A broken vesk that fails every command. run_faults.sh puts it in the working
# directory as `vesk` and names it by QOR_BIN_EXE_vesk=vesk, while a good vesk comes
# first on PATH: the file that is checked must be the file that is run.
echo "broken vesk: $*" >&2
exit 3
