#!/usr/bin/env bash
# The hook prints a terminal escape sequence (conceal, ESC [ 8 m) on stdout: quoted
# raw into a failure message, it would hide the rest of the report on a terminal.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
printf '\033[8m'
exit "$status"
