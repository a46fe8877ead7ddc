#!/usr/bin/env bash
# A first install is announced as a change, and the spool is left locked by a
# process that outlives the hook, so that nothing can read what was queued.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
read_first_sight_as_zero || exec "$VESK_REAL" "$@"
run_real "$@"
lock_spools 30  # well beyond the probes' 5 s busy timeout, however slow the machine
exit "$status"
