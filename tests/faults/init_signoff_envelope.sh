#!/usr/bin/env bash
# The version-change message goes out in the init sign-off event envelope.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
edit_spools "UPDATE messages SET body = '<EVENT TYPE=\"INIT_SIGNOFF\">' || body || '</EVENT>'
  WHERE from_id = 'version-change'"
exit "$status"
