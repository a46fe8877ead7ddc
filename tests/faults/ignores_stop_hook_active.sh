#!/usr/bin/env bash
# The hook no longer honours the payload's stop_hook_active flag.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
read_payload
payload=${payload//,\"stop_hook_active\":true/}
run_real_with_payload "$@"
exit "$status"
