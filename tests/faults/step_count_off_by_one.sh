#!/usr/bin/env bash
# The step count leaves out one changelog entry.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
edit_spools "UPDATE messages SET body =
    substr(body, 1, instr(body, '<step_count>') + 11)
    || (CAST(substr(body, instr(body, '<step_count>') + 12,
                    instr(body, '</step_count>') - instr(body, '<step_count>') - 12) AS INTEGER) - 1)
    || substr(body, instr(body, '</step_count>'))
  WHERE from_id = 'version-change' AND instr(body, '<step_count>') > 0"
exit "$status"
