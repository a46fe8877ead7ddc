#!/usr/bin/env bash
# The hook never writes the sentinel: it stays as it was before the run.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
sentinel=$(sentinel_path)
saved=$(mktemp)
had_sentinel=0
if [ -f "$sentinel" ]; then
    cp "$sentinel" "$saved"
    had_sentinel=1
fi
run_real "$@"
if [ "$had_sentinel" = 1 ]; then
    cp "$saved" "$sentinel"
else
    rm -f "$sentinel"
fi
rm -f "$saved"
exit "$status"
