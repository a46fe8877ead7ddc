#!/usr/bin/env bash
# version-remind writes the sentinel before it validates the version, and writes it
# garbled: its first byte is 0xFF, so the file is not UTF-8.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = version-remind ] && [ $# -ge 2 ] &&
    printf '\377{"version":"%s"}' "$2" > "$(sentinel_path)"
exec "$VESK_REAL" "$@"
