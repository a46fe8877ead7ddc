#!/usr/bin/env bash
# version-remind refuses a non-semver version with the usage exit code 2.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = version-remind ] || exec "$VESK_REAL" "$@"
run_real "$@"
[ "$status" = 1 ] && exit 2
exit "$status"
