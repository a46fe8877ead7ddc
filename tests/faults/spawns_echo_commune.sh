#!/usr/bin/env bash
# After queueing the message the hook goes on and starts the echo commune of a
# live session, which marks the psyche perch done.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
mark_perches_done psyche
exit "$status"
