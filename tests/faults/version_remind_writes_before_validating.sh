#!/usr/bin/env bash
# version-remind writes the sentinel before it validates the version.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = version-remind ] && [ $# -ge 2 ] &&
    printf '{"version":"%s"}' "$2" > "$(sentinel_path)"
exec "$VESK_REAL" "$@"
