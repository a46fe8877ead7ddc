#!/usr/bin/env bash
# After queueing the message the hook marks the live session's own perch done.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
for info in "$QOR_HOME"/veskery/*/info.json; do
    grep -qF '"mode":"live"' "$info" 2>/dev/null && : > "$(dirname "$info")/.more-done"
done
exit "$status"
