#!/usr/bin/env bash
# version-remind writes the sentinel pretty-printed, with a space after the colon.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = version-remind ] || exec "$VESK_REAL" "$@"
run_real "$@"
sentinel=$(sentinel_path)
[ "$status" = 0 ] && [ -f "$sentinel" ] && sed -i 's/":"/": "/g' "$sentinel"
exit "$status"
