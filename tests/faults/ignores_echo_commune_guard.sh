#!/usr/bin/env bash
# The hook no longer returns early inside an echo commune.
source "$(dirname "$0")/lib.sh"
unset VESK_ECHO_COMMUNE
exec "$VESK_REAL" "$@"
