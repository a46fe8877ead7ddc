#!/usr/bin/env bash
# A missing or unusable sentinel is read as version 0.0.0, so a first install
# is announced as a change.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
read_first_sight_as_zero
exec "$VESK_REAL" "$@"
