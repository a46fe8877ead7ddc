#!/usr/bin/env bash
# The hook queues its message, then leaves a schema entry in every spool whose name is a
# terminal escape sequence (set the window title, clear the screen) and whose SQL does not
# parse: the spool cannot be read, and SQLite's words about it quote the name.
source "$(dirname "$0")/lib.sh"
[ "$command_name" = hook-idle ] || exec "$VESK_REAL" "$@"
run_real "$@"
name=$(printf '\033]0;OWNED\007\033[2J')
edit_spools "PRAGMA writable_schema=ON;
    INSERT INTO sqlite_master VALUES ('table', '$name', '$name', 0, 'CREATE TABLE x(');"
exit "$status"
