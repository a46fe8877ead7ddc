#!/usr/bin/env bash
# A missing or unusable sentinel is read as version 0.0.0, so a first install
# is announced as a change.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
sentinel=$(sentinel_path)
if ! grep -Eq '"version":"[0-9]+\.[0-9]+\.[0-9]+"' "$sentinel" 2>/dev/null; then
    printf '{"version":"0.0.0"}' > "$sentinel"
fi
exec "$VESK_REAL" "$@"
