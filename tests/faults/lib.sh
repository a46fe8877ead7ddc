# Shared by the faulty tools: sourced, not run. Each faulty tool wraps the real
# vesk (VESK_REAL) and breaks one behaviour the way a real regression would.
set -u

if [ -z "${VESK_REAL:-}" ]; then
    echo "VESK_REAL must name the real vesk" >&2
    exit 70
fi

command_name=${1:-}

# The hook's payload arrives on stdin; the faults that look at it read it once.
read_payload() { payload=$(cat); }

# Runs the real tool with the payload read by read_payload; sets `status`.
run_real_with_payload() {
    printf '%s' "$payload" | "$VESK_REAL" "$@"
    status=$?
}

# Runs the real tool on the inherited stdin; sets `status`.
run_real() {
    "$VESK_REAL" "$@"
    status=$?
}

# Applies one SQL statement to every perch spool under the tool's home.
edit_spools() {
    local db
    for db in "$QOR_HOME"/veskery/*/spool.db; do
        [ -f "$db" ] && sqlite3 "$db" "$1"
    done
}

sentinel_path() { printf '%s/last-seen-version.json' "$QOR_HOME"; }

# Reads a missing or unusable sentinel as version 0.0.0 by writing that version into
# it, so that the real tool announces a change; fails when the sentinel was usable.
read_first_sight_as_zero() {
    local sentinel
    sentinel=$(sentinel_path)
    grep -Eq '"version":"[0-9]+\.[0-9]+\.[0-9]+"' "$sentinel" 2>/dev/null && return 1
    printf '{"version":"0.0.0"}' > "$sentinel"
}

# Holds an exclusive lock on every perch spool for $1 seconds, from a process that
# outlives the tool and holds none of its streams; returns once every lock is held.
lock_spools() {
    local db ready line
    for db in "$QOR_HOME"/veskery/*/spool.db; do
        [ -f "$db" ] || continue
        ready=$(mktemp -u)
        mkfifo "$ready"
        { printf 'PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\n'
          printf 'INSERT INTO messages (from_id, body) SELECT from_id, body FROM messages WHERE 0;\n'
          printf '.print locked\n'
          sleep "$1"; } < /dev/null 2> /dev/null | sqlite3 "$db" > "$ready" 2> /dev/null &
        while read -r line && [ "$line" != locked ]; do :; done < "$ready"
        rm -f "$ready"
    done
}

# Leaves the echo commune's `.more-done` marker in every perch of the given mode.
mark_perches_done() {
    local info
    for info in "$QOR_HOME"/veskery/*/info.json; do
        grep -qF "\"mode\":\"$1\"" "$info" 2>/dev/null && : > "$(dirname "$info")/.more-done"
    done
}
