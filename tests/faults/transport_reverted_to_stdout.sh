#!/usr/bin/env bash
# The hook prints the version-change message on stdout instead of queueing it.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
for db in "$QOR_HOME"/veskery/*/spool.db; do
    [ -f "$db" ] || continue
    sqlite3 "$db" "SELECT body FROM messages WHERE from_id = 'version-change'"
    rm -f "$db"
done
exit "$status"
