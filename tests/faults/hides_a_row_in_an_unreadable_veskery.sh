#!/usr/bin/env bash
# Without any perch, the hook makes one of its own, queues the message there, and takes
# all access away from veskery: a check that reads a folder it cannot list as empty misses
# the row (as any user but root).
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] && [ ! -e "$QOR_HOME/veskery" ] || exec "$VESK_REAL" "$@"
run_real "$@"
mkdir -p "$QOR_HOME/veskery/stray"
sqlite3 "$QOR_HOME/veskery/stray/spool.db" \
    "CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT, body TEXT);
     INSERT INTO messages (from_id, body) VALUES ('version-change', '<qor-version-changelog>');"
chmod 000 "$QOR_HOME/veskery"
exit "$status"
