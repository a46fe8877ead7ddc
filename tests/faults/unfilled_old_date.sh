#!/usr/bin/env bash
# The message template's {old_date} placeholder is left unfilled.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
# 2026-05-15 is the release date of the old version in the changelog fixture; a
# message without it gets the unfilled line before its closing tag.
edit_spools "UPDATE messages SET body = CASE
    WHEN instr(body, '2026-05-15') > 0 THEN replace(body, '2026-05-15', '{old_date}')
    ELSE replace(body, '</qor-version-changelog>', 'Old release: {old_date}' || char(10) || '</qor-version-changelog>')
  END
  WHERE from_id = 'version-change'"
exit "$status"
