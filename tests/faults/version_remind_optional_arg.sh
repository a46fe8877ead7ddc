#!/usr/bin/env bash
# version-remind treats its version as optional and does nothing without it.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = version-remind ] && [ $# -eq 1 ] && exit 0
exec "$VESK_REAL" "$@"
