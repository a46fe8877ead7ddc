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

# Leaves the echo commune's `.more-done` marker in every perch of the given mode.
mark_perches_done() {
    local info
    for info in "$QOR_HOME"/veskery/*/info.json; do
        grep -qF "\"mode\":\"$1\"" "$info" 2>/dev/null && : > "$(dirname "$info")/.more-done"
    done
}
