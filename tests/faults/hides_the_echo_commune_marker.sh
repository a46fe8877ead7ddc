#!/usr/bin/env bash
# After queueing the message the hook starts the echo commune, which marks the psyche
# perch done, and then takes all access away from that perch: a check that reads a folder
# it cannot search as empty misses the marker (as any user but root).
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
mark_perches_done psyche
for info in "$QOR_HOME"/veskery/*/info.json; do
    grep -qF '"mode":"psyche"' "$info" 2>/dev/null && chmod 000 "$(dirname "$info")"
done
exit "$status"
