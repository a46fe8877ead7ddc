#!/usr/bin/env bash
# The hook rewrites the sentinel on every run, in its own form (a trailing line
# feed), also when nothing changed or nothing may be touched.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
sentinel=$(sentinel_path)
[ -f "$sentinel" ] && printf '\n' >> "$sentinel"
exit "$status"
