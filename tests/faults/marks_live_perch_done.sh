#!/usr/bin/env bash
# After queueing the message the hook marks the live session's own perch done.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
mark_perches_done live
exit "$status"
