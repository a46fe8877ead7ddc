#!/usr/bin/env bash
# Without a changelog entry for the installed version the step count is 0.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
if ! grep -qF "[${QOR_OVERRIDE_PKG_VERSION:-}]" "$REZUZI_PLUGIN_ROOT/CHANGELOG.md" 2>/dev/null; then
    edit_spools "UPDATE messages
      SET body = replace(body, '<step_count>1</step_count>', '<step_count>0</step_count>')
      WHERE from_id = 'version-change'"
fi
exit "$status"
