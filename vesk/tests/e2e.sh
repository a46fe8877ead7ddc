#!/usr/bin/env bash
# End-to-end runs of the built vesk in a throw-away home.
#   e2e.sh VESK REFERENCE CASE
#   e2e.sh --list             the cases, one per line
# VESK is the executable, REFERENCE the committed text of the canonical message, CASE
# one of the functions named case_* below (without the prefix). CTest registers each case
# from --list, so a new case_ function is a test without a list to edit.
set -uo pipefail

if [ "${1-}" = --list ]; then
  sed -n 's/^case_\([A-Za-z0-9_]*\)() *{.*/\1/p' "${BASH_SOURCE[0]}"
  exit 0
fi

VESK=$(realpath "$1")
REFERENCE=$(realpath "$2")
# The tracer that cuts one read short, built beside vesk.
SHORT_READS=$(dirname "$VESK")/vesk_short_reads
CASE=$3

HOME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vesk-e2e.XXXXXX")
trap 'rm -rf "$HOME_DIR"' EXIT
OUT=$HOME_DIR/.out
ERR=$HOME_DIR/.err
SENTINEL=$HOME_DIR/last-seen-version.json
CHECKS=0

fail() {
  echo "FAIL [$CASE]: $*" >&2
  echo "--- stdout:" >&2; cat "$OUT" >&2 2>/dev/null
  echo "--- stderr:" >&2; cat "$ERR" >&2 2>/dev/null
  exit 1
}
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  CHECKS=$((CHECKS + 1))
  "$@" || fail "$what"
}
equals() { [ "$1" == "$2" ] || { echo "  expected: $2" >&2; echo "  actual:   $1" >&2; return 1; }; }

# The scenarios' six-entry changelog, which lies beside the reference text.
changelog_fixture() { cat "$(dirname "$REFERENCE")/changelog.md"; }

# shellcheck source=perch.sh
. "$(dirname "${BASH_SOURCE[0]}")/perch.sh"

# make_perch NAME [MODE] [SESSION]
make_perch() { write_perch "$HOME_DIR/veskery/$1" "$1" "${2:-listen}" "${3:-test-session}"; }

write_sentinel() { printf '{"version":"%s"}' "$1" > "$SENTINEL"; }

# The standard scene: a perch of the session, the changelog, an older sentinel.
scene() {
  make_perch test-vesk
  changelog_fixture > "$HOME_DIR/CHANGELOG.md"
  write_sentinel "${1:-1.10.9}"
}

# hook PAYLOAD [VAR=VALUE...]: runs hook-idle with the scenarios' environment.
hook() {
  local payload=$1 started; shift
  started=$(now_ms)
  printf '%s' "$payload" | env -u VESK_ECHO_COMMUNE -u VESK_SESSION_ID \
    QOR_HOME="$HOME_DIR" REZUZI_PLUGIN_ROOT="$HOME_DIR" HOME="$HOME_DIR" \
    QOR_OVERRIDE_PKG_VERSION=1.10.10 QOR_TRAMPOLINE_GUARD=1 "$@" \
    timeout 30 "${UNDER[@]}" "$VESK" hook-idle > "$OUT" 2> "$ERR"
  RC=${PIPESTATUS[1]}  # the writer may meet a closed pipe when vesk stops reading early
  TOOK_MS=$(($(now_ms) - started))
}
UNDER=()

# hook_under PAYLOAD PROGRAM...: the hook run under PROGRAM (strace with a fault).
# (The leak checker of a sanitizer build cannot work under ptrace.)
UNDER_PTRACE_ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
hook_under() {
  local payload=$1; shift
  UNDER=("$@")
  ASAN_OPTIONS=$UNDER_PTRACE_ASAN_OPTIONS hook "$payload"
  UNDER=()
}

# The order of the sentinel's syncs and renames in an strace log: T for the sync of
# the temporary file, R for its rename over the sentinel, D for the sync of the home.
sync_order() {
  awk -v home="$HOME_DIR" '
    BEGIN { tmp = -1; dir = -1 }
    function fd_of(line) { sub(/.*= /, "", line); return line + 0 }
    index($0, "openat(AT_FDCWD, \"" home "/.last-seen-version.json.tmp\"") == 1 { tmp = fd_of($0); next }
    index($0, "openat(AT_FDCWD, \"" home "\", ") == 1 && /O_DIRECTORY/ { dir = fd_of($0); next }
    /^fsync\(/ { fd = $0; sub(/^fsync\(/, "", fd); fd += 0
                 if (fd == tmp) { s = s "T"; tmp = -1 } else if (fd == dir) { s = s "D"; dir = -1 }
                 next }
    /^rename\(/ && index($0, "\"" home "/last-seen-version.json\")") { s = s "R" }
    END { print s }' "$1"
}

remind() {
  env -u QOR_OVERRIDE_PKG_VERSION QOR_HOME="${REMIND_HOME:-$HOME_DIR}" HOME="$HOME_DIR" \
    "$VESK" version-remind "$@" < /dev/null > "$OUT" 2> "$ERR"
  RC=$?
}

rows() { # rows PERCH: version-change rows in the perch's spool (0 without a spool)
  local db=$HOME_DIR/veskery/$1/spool.db
  [ -f "$db" ] || { echo 0; return; }
  # (a spool whose real path is too long for the sqlite3 shell is counted in a copy)
  local count
  count=$(sqlite3 "$db" "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'" 2>/dev/null) ||
    count=$(rows_via_copy "$HOME_DIR/veskery/$1" 2>/dev/null)
  case $count in '' | *[!0-9]*) echo 0 ;; *) echo "$count" ;; esac
}
body() { sqlite3 "$HOME_DIR/veskery/$1/spool.db" "SELECT body FROM messages WHERE from_id = 'version-change' ORDER BY id DESC LIMIT 1"; }
# The sentinel's identity and content: a rewrite, even with equal bytes, changes the inode.
sentinel_state() { [ -e "$SENTINEL" ] && { stat -c %i "$SENTINEL"; cat "$SENTINEL"; } || echo absent; }

# The scene with the session's perch in live mode and its psyche companion, where the
# echo commune leaves its marker.
live_scene() {
  scene "${1:-1.10.9}"
  make_perch test-vesk live test-session
  mkdir -p "$HOME_DIR/veskery/test-vesk-psyche"
}
MARKER_GLOB="$HOME_DIR/veskery/*/.more-done"
no_echo_commune() { check "no echo commune: $1" test -z "$(compgen -G "$MARKER_GLOB")"; }

# Closes every descriptor above 2 that this shell inherited (a test runner may pass some).
close_inherited_descriptors() {
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2> /dev/null
  done
  return 0
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Holds `flock MODE` on the lock file until release_lock (or the end of the case);
# waits until it is held.
hold_lock() {
  rm -f "$HOME_DIR/.held" "$HOME_DIR/.release"
  flock "$1" "$HOME_DIR/last-seen-version.lock" \
    bash -c ': > "$1/.held"; while [ ! -e "$1/.release" ] && [ -d "$1" ]; do sleep 0.05; done' _ "$HOME_DIR" &
  HOLDER=$!
  while [ ! -e "$HOME_DIR/.held" ]; do sleep 0.02; done
}
release_lock() { : > "$HOME_DIR/.release"; wait "$HOLDER"; }

silent_success() {
  check "exit 0 (got $RC)" equals "$RC" 0
  check "nothing on stdout" equals "$(cat "$OUT")" ""
}
no_diagnostics() { check "nothing on stderr" equals "$(cat "$ERR")" ""; }
one_diagnostic() {
  check "one diagnostic line" equals "$(wc -l < "$ERR")" 1
  check "diagnostic prefix" grep -q '^vesk: ' "$ERR"
}

# --- Tables of steps -------------------------------------------------------------------
# A table is one row per line, `name: step; step; ...`; a line that starts with white
# space continues the row above as if after a ";", and # starts a comment line. Each row
# starts from the standard scene (sentinel 1.10.9, one perch test-vesk of test-session)
# in a fresh home and runs its steps in order; a step is a verb and its words, as in a
# shell command.
# Every turn checks the hook's contract (exit 0, empty stdout) unless it was killed.
run_table() {
  local line row='' steps=''
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      '' | '#'*) ;;
      [[:space:]]*) steps+="; $line" ;;
      *) [ -z "$row" ] || run_row "$row" "$steps"
         row=${line%%:*}; steps=${line#*:} ;;
    esac
  done
  [ -z "$row" ] || run_row "$row" "$steps"
}

run_row() {
  ROW=$1
  [ -z "${E2E_ROW-}" ] || [ "$ROW" = "$E2E_ROW" ] || return 0  # E2E_ROW=NAME runs one row
  find "$HOME_DIR" -mindepth 1 -maxdepth 1 ! -name .out ! -name .err -exec rm -rf {} +
  scene 1.10.9
  local step parts
  IFS=';' read -ra parts <<< "$2"
  for step in "${parts[@]}"; do
    eval "set -- $step"
    [ $# -gt 0 ] || continue
    declare -F "step_$1" > /dev/null || fail "$ROW: unknown step: $step"
    STEP="$*"  # (for messages)
    "step_$1" "${@:2}"
  done
}
said_in_row() { check "$ROW: $STEP" "$@"; }

# turn SESSION [VERSION] [VAR=VALUE...]: a hook turn of SESSION, at VERSION installed.
step_turn() {
  local session=$1; shift
  if [ $# -gt 0 ] && [ "${1#*=}" = "$1" ]; then
    set -- QOR_OVERRIDE_PKG_VERSION="$1" "${@:2}"
  fi
  hook "{\"session_id\":\"$session\"}" "$@"
  silent_success
}
# faulted SESSION SYSCALL:ACTION[:when=N] PATH|- [VAR=VALUE...]: a turn with one fault
# injected by strace, in the calls on PATH (relative to the home) when one is given.
step_faulted() {
  local session=$1 inject=$2 path=$3; shift 3
  local under=(strace -f -qq -o /dev/null -e "trace=${inject%%:*}" -e "inject=$inject")
  [ "$path" = - ] || under+=(-P "$HOME_DIR/$path")
  UNDER=("${under[@]}")
  { ASAN_OPTIONS=$UNDER_PTRACE_ASAN_OPTIONS hook "{\"session_id\":\"$session\"}" "$@"; } 2> /dev/null
  UNDER=()
  case $inject in
    *signal=SIGKILL*) said_in_row equals "$RC" 137 ;;
    *) silent_success ;;
  esac
}
# crash [VAR=VALUE...]: a turn of test-session killed after its commit, before the
# sentinel names the new version (on entering the second rename: the first puts the
# pending record in place). The sentinel then holds the pending record, and the spool
# the message with its token.
step_crash() {
  step_faulted test-session rename:signal=SIGKILL:when=2 - "$@"
  said_in_row grep -q '"announcing"' "$SENTINEL"
}
step_repeat() { local n=$1 i; shift; for ((i = 0; i < n; i++)); do "step_$1" "${@:2}"; done; }
step_perch() { make_perch "$1" listen "${2:-test-session}"; }
step_move() { mv "$HOME_DIR/veskery/$1" "$HOME_DIR/veskery/$2"; }
step_remind() { remind "$1"; said_in_row equals "$RC" 0; }

# Checks.
step_rows() { said_in_row test "$(rows "$1")" "$2" "$3"; }  # rows PERCH -eq|-le N
step_sentinel() { said_in_row equals "$(cat "$SENTINEL")" "{\"version\":\"$1\"}"; }
step_pending() { said_in_row grep -q '"announcing"' "$SENTINEL"; }
step_quiet() { said_in_row equals "$(cat "$ERR")" ""; }
step_said() {  # said TEXT: one diagnostic, which contains TEXT
  said_in_row equals "$(grep -c '^vesk: ' "$ERR")/$(wc -l < "$ERR")" 1/1
  said_in_row grep -qF -- "$1" "$ERR"
}
step_no_temporary() { said_in_row test -z "$(compgen -G "$HOME_DIR/.last-seen-version.json.*")"; }
step_steps() {  # steps PERCH OLD NEW: the newest row of PERCH announces OLD -> NEW
  said_in_row equals "$(body "$1" | grep -E '^<(old|new)>' | tr -d '\n')" "<old>$2</old><new>$3</new>"
}
# short_read SESSION PATH NTH BYTES [VERSION]: a turn whose NTH read of a file whose path
# holds PATH comes back with at most BYTES bytes (vesk_short_reads), as FUSE and network
# file systems return them.
step_short_read() {
  local session=$1 path=$2 nth=$3 bytes=$4 version=${5:-1.10.10}
  local report=$HOME_DIR/.short-reads
  UNDER=("$SHORT_READS" -p "$path" -n "$nth" -b "$bytes" -o "$report" --)
  ASAN_OPTIONS=$UNDER_PTRACE_ASAN_OPTIONS hook "{\"session_id\":\"$session\"}" \
    QOR_OVERRIDE_PKG_VERSION="$version"
  UNDER=()
  silent_success
  said_in_row grep -q 'cut=1' "$report"  # the read was reached and cut
}
# kill_at SESSION CALL N [VERSION]: a turn killed on entering its Nth CALL, if it makes one.
step_kill_at() {
  local session=$1 call=$2 nth=$3 version=${4:-1.10.10}
  UNDER=(strace -f -qq -o /dev/null -e "trace=$call" -e "inject=$call:signal=SIGKILL:when=$nth")
  { ASAN_OPTIONS=$UNDER_PTRACE_ASAN_OPTIONS hook "{\"session_id\":\"$session\"}" \
      QOR_OVERRIDE_PKG_VERSION="$version"; } 2> /dev/null
  UNDER=()
  said_in_row test "$RC" -eq 0 -o "$RC" -eq 137
}
step_delete() { rm -rf "${HOME_DIR:?}/veskery/$1"; }
# copy_home: every file of the home replaced by a copy (new inode numbers, same names).
step_copy_home() {
  # (copied while the originals exist, then moved in: no inode number is reused)
  local copy; copy=$(mktemp -d "$HOME_DIR/.copy.XXXXXX")
  find "$HOME_DIR" -mindepth 1 -maxdepth 1 ! -name "${copy##*/}" -exec cp -a {} "$copy/" \; &&
    find "$HOME_DIR" -mindepth 1 -maxdepth 1 ! -name "${copy##*/}" -exec rm -rf {} + &&
    find "$copy" -mindepth 1 -maxdepth 1 -exec mv {} "$HOME_DIR/" \; && rmdir "$copy"
}
# break PERCH HOW: the perch's spool made unusable for good.
step_break() {
  local spool=$HOME_DIR/veskery/$1/spool.db
  case $2 in
    garbage) rm -f "$spool"*; head -c 8192 /dev/urandom > "$spool" ;;
    directory) rm -f "$spool"*; mkdir "$spool" ;;
    fifo) rm -f "$spool"*; mkfifo "$spool" ;;
    wal_directory) rm -f "$spool-wal"; mkdir "$spool-wal" ;;
    journal_fifo) rm -f "$spool-journal"; mkfifo "$spool-journal" ;;
    *) fail "$ROW: no such break: $2" ;;
  esac
}
# link PERCH LENGTH: the perch moved to a path of about LENGTH bytes inside the home, and
# a symbolic link left in its place.
step_link() {
  local target=$HOME_DIR/deep
  while [ "${#target}" -lt "$2" ]; do target=$target/$(printf 'd%.0s' $(seq 100)); done
  mkdir -p "$target" && mv "$HOME_DIR/veskery/$1" "$target/$1" && ln -s "$target/$1" "$HOME_DIR/veskery/$1"
}
step_raw_sentinel() { printf '%s' "$1" > "$SENTINEL"; }
# A sentinel the tool could have written is no larger than it reads and names a version.
step_readable_record() {
  said_in_row test "$(stat -c %s "$SENTINEL")" -le 4096
  said_in_row grep -q '^{"version":"[0-9]' "$SENTINEL"
}
# rollback_spool PERCH: a spool as a consumer creates it by default (rollback journal).
step_rollback_spool() {
  sqlite3 "$HOME_DIR/veskery/$1/spool.db" \
    'CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body TEXT NOT NULL)'
}
step_empty_spool() { : > "$HOME_DIR/veskery/$1/spool.db"; }
# hold_spool PERCH MS: a consumer holds the spool's write lock for MS milliseconds from now.
step_hold_spool() {
  rm -f "$HOME_DIR/.held"
  { printf "BEGIN IMMEDIATE;\n.shell touch '%s'\n.shell sleep %s\nCOMMIT;\n" "$HOME_DIR/.held" \
      "$(printf '%d.%03d' $(($2 / 1000)) $(($2 % 1000)))"; } | sqlite3 "$HOME_DIR/veskery/$1/spool.db" &
  HOLDER=$!
  while [ ! -e "$HOME_DIR/.held" ]; do sleep 0.01; done
}
step_release() { wait "$HOLDER"; }
# wal_writer_frozen PERCH: the spool's log index is to be rebuilt, and another process holds
# the log's write lock meanwhile, as a writer frozen mid-way does: SQLite retries inside
# its own loop, for about 10 s, whatever the busy handler says.
step_wal_writer_frozen() {
  local spool=$HOME_DIR/veskery/$1/spool.db
  sqlite3 "$spool" '.dbconfig no_ckpt_on_close on' 'PRAGMA journal_mode=WAL' \
    'CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body TEXT NOT NULL)' > /dev/null
  rm -f "$HOME_DIR/.held"
  /usr/bin/python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1] + "-shm", os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 120)
open(sys.argv[2], "w").close()
time.sleep(20)' "$spool" "$HOME_DIR/.held" &
  HOLDER=$!
  while [ ! -e "$HOME_DIR/.held" ]; do sleep 0.01; done
}
step_unfreeze() { kill "$HOLDER" 2> /dev/null; wait "$HOLDER" 2> /dev/null; }
# long_wal PERCH MB: a spool whose log holds MB MiB that nobody has checkpointed yet.
step_long_wal() {
  sqlite3 "$HOME_DIR/veskery/$1/spool.db" '.dbconfig no_ckpt_on_close on' 'PRAGMA journal_mode=WAL' \
    'PRAGMA wal_autocheckpoint=0' \
    'CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body TEXT NOT NULL)' \
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $(($2 * 256)))
     INSERT INTO messages (from_id, body) SELECT 'other', hex(randomblob(2000)) FROM n" > /dev/null
  SPOOL_SIZE=$(stat -c %s "$HOME_DIR/veskery/$1/spool.db")
}
# The turn left the log to its readers: the database did not take it in.
step_not_checkpointed() { said_in_row equals "$(stat -c %s "$HOME_DIR/veskery/$1/spool.db")" "$SPOOL_SIZE"; }
# trickle SESSION: a turn whose host writes 900 KB of an unfinished payload, then ",{}"
# every millisecond for 20 s: each piece ends in a brace, as a whole object would.
step_trickle() {
  local started; started=$(now_ms)
  /usr/bin/python3 -c '
import os, sys, time
out = sys.stdout.buffer
try:
    out.write(b"{\"session_id\":\"" + sys.argv[1].encode() + b"\",\"x\":[{}" + b",{}" * 300000)
    out.flush()
    end = time.time() + 20
    while time.time() < end:
        out.write(b",{}")
        out.flush()
        time.sleep(0.001)
except BrokenPipeError:
    os._exit(0)' "$1" | env QOR_HOME="$HOME_DIR" REZUZI_PLUGIN_ROOT="$HOME_DIR" \
    QOR_OVERRIDE_PKG_VERSION=1.10.10 timeout 30 "$VESK" hook-idle > "$OUT" 2> "$ERR"
  RC=${PIPESTATUS[1]}
  TOOK_MS=$(($(now_ms) - started))
  silent_success
}
# took_under MS: the last turn returned within MS milliseconds.
step_took_under() { said_in_row test "$TOOK_MS" -lt "$1"; }
step_fifo() { rm -f "$HOME_DIR/$1"; mkfifo "$HOME_DIR/$1"; }
# remind_killed VERSION: version-remind killed on entering its rename, which leaves its
# temporary file.
step_remind_killed() {
  { strace -qq -o /dev/null -e trace=rename -e inject=rename:signal=SIGKILL \
      env -u QOR_OVERRIDE_PKG_VERSION QOR_HOME="$HOME_DIR" ASAN_OPTIONS="$UNDER_PTRACE_ASAN_OPTIONS" \
      "$VESK" version-remind "$1" < /dev/null > "$OUT" 2> "$ERR"; } 2> /dev/null
  said_in_row test -e "$HOME_DIR/.last-seen-version.json.tmp"
}
# forge PERCH_FIELD: the sentinel names an announcement under way in PERCH_FIELD.
step_forge() {
  printf '{"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"%s"}' "$1" > "$SENTINEL"
}
# outside: a directory outside the perches holding a spool with the announcement "ab",
# and veskery/evil, a link to it that is no perch (no ready marker, no descriptor).
step_outside() {
  local outside=$HOME_DIR/outside
  mkdir -p "$outside"
  sqlite3 "$outside/spool.db" "PRAGMA journal_mode=WAL; CREATE TABLE vesk_announcements (token TEXT PRIMARY KEY);
    INSERT INTO vesk_announcements VALUES ('ab')" > /dev/null
  ln -s "$outside" "$HOME_DIR/veskery/evil"
  OUTSIDE_STATE=$(cd "$outside" && ls -A && md5sum spool.db)
}
step_outside_untouched() { said_in_row equals "$(cd "$HOME_DIR/outside" && ls -A && md5sum spool.db)" "$OUTSIDE_STATE"; }
# nothing_made_in PERCH: no spool file in the perch.
step_nothing_made_in() { said_in_row test -z "$(compgen -G "$HOME_DIR/veskery/$1/spool.db*")"; }
# sync_order ORDER: a turn under strace, whose sentinel syncs and renames come in ORDER
# (see sync_order below).
step_sync_order() {
  UNDER=(strace -qq -o "$HOME_DIR/.trace" -e trace=openat,fsync,rename)
  ASAN_OPTIONS=$UNDER_PTRACE_ASAN_OPTIONS hook '{"session_id":"test-session"}'
  UNDER=()
  silent_success
  said_in_row equals "$(sync_order "$HOME_DIR/.trace")" "$1"
}

case_mismatch_queues_once() {
  local sentinel steps
  for sentinel in 1.10.9:1 1.10.5:5; do
    steps=${sentinel#*:}; sentinel=${sentinel%:*}
    rm -rf "${HOME_DIR:?}"/* && scene "$sentinel"
    hook '{"session_id":"test-session"}'
    silent_success; no_diagnostics
    check "one row from $sentinel" equals "$(rows test-vesk)" 1
    check "old version" grep -qF "<old>$sentinel</old>" <(body test-vesk)
    check "step count from $sentinel" grep -qF "<step_count>$steps</step_count>" <(body test-vesk)
    check "sentinel advanced" equals "$(cat "$SENTINEL")" '{"version":"1.10.10"}'
    check "WAL journal" equals "$(sqlite3 "$HOME_DIR/veskery/test-vesk/spool.db" 'PRAGMA journal_mode')" wal
    hook '{"session_id":"test-session"}'
    silent_success; no_diagnostics
    check "announced once" equals "$(rows test-vesk)" 1
  done
  # A newer sentinel is no news: another session still on an older install, or a
  # downgrade. Nothing is queued, and the record keeps the newest version.
  rm -rf "${HOME_DIR:?}"/* && scene 1.11.0
  local before; before=$(sentinel_state)
  hook '{"session_id":"test-session"}'
  silent_success; no_diagnostics
  check "no row for a downgrade" equals "$(rows test-vesk)" 0
  check "the newer record kept" equals "$(sentinel_state)" "$before"
  # The one-step body is the committed reference, byte for byte.
  rm -rf "${HOME_DIR:?}"/* && scene 1.10.9
  hook '{"session_id":"test-session"}'
  check "body equals the reference" equals "$(sqlite3 "$HOME_DIR/veskery/test-vesk/spool.db" \
    "SELECT body = CAST(readfile('$REFERENCE') AS TEXT) FROM messages")" 1
}

case_first_install() {
  local sentinel
  # Over the 4 KiB bound a file cannot be one the tool wrote, whatever it holds.
  # (Its first 4 KiB may read as a record: a version padded with white space.)
  local oversized garbage
  oversized=$(printf '{"version":"1.10.9","pad":"%s"}' "$(head -c 5000 /dev/zero | tr '\0' a)")
  local padded current
  padded=$(printf '{"version":"1.10.9"}%5000s.' '')
  current=$(printf '{"version":"1.10.10"}%5000s.' '')
  garbage=$(head -c 1048576 /dev/urandom | tr -d '\0')
  for sentinel in absent '{"version":"$(echo pwned)"}' not-json-at-all-just-garbage '{"version":"01.2.3"}' '' \
    "$oversized" "$padded" "$current" "$garbage"; do
    rm -rf "${HOME_DIR:?}"/* && make_perch test-vesk && changelog_fixture > "$HOME_DIR/CHANGELOG.md"
    [ "$sentinel" = absent ] || printf '%s' "$sentinel" > "$SENTINEL"
    pushd "$HOME_DIR" > /dev/null && hook '{"session_id":"test-session"}' && popd > /dev/null
    silent_success
    if [ "$sentinel" = absent ]; then no_diagnostics; else one_diagnostic; fi
    check "no row for ${sentinel:0:40} (${#sentinel} bytes)" equals "$(rows test-vesk)" 0
    check "sentinel holds the installed version" equals "$(cat "$SENTINEL")" '{"version":"1.10.10"}'
    check "bad value never echoed" bash -c "! grep -q pwned '$ERR'"
    check "bad value never run" test ! -e "$HOME_DIR/pwned"
  done
  # A home that does not exist yet is created.
  rm -rf "${HOME_DIR:?}"/*
  printf '{}' | QOR_HOME="$HOME_DIR/new/home" QOR_OVERRIDE_PKG_VERSION=1.10.10 "$VESK" hook-idle > "$OUT" 2> "$ERR"
  RC=$?
  silent_success; no_diagnostics
  check "sentinel in a new home" equals "$(cat "$HOME_DIR/new/home/last-seen-version.json")" '{"version":"1.10.10"}'
}

case_equal_changes_nothing() {
  scene 1.10.10
  local before; before=$(sentinel_state)
  hook '{"session_id":"test-session"}'
  silent_success; no_diagnostics
  check "no row" equals "$(rows test-vesk)" 0
  check "sentinel untouched" equals "$(sentinel_state)" "$before"
  # Build metadata does not make a version different.
  write_sentinel 1.10.10+build.7; before=$(sentinel_state)
  hook '{"session_id":"test-session"}'
  check "no row for build metadata" equals "$(rows test-vesk)" 0
  check "sentinel untouched" equals "$(sentinel_state)" "$before"
}

case_guards_run_in_order() {
  scene 1.10.9
  local before; before=$(sentinel_state)
  # The echo-commune guard comes before the payload is even read.
  hook 'not json' VESK_ECHO_COMMUNE=1
  silent_success; no_diagnostics
  check "guard: sentinel untouched" equals "$(sentinel_state)" "$before"
  # stop_hook_active comes before the installed version is checked.
  hook '{"session_id":"test-session","stop_hook_active":true}' QOR_OVERRIDE_PKG_VERSION=bogus
  silent_success; no_diagnostics
  check "stop flag: sentinel untouched" equals "$(sentinel_state)" "$before"
  check "no row after the guards" equals "$(rows test-vesk)" 0
  # An invalid installed version is diagnosed and touches nothing, not even the lock.
  hook '{"session_id":"test-session"}' QOR_OVERRIDE_PKG_VERSION=v1.10.10
  silent_success; one_diagnostic
  check "diagnostic names semver" grep -qi semver "$ERR"
  check "bad version: sentinel untouched" equals "$(sentinel_state)" "$before"
  check "bad version: no lock file" test ! -e "$HOME_DIR/last-seen-version.lock"
  check "no row after a bad version" equals "$(rows test-vesk)" 0
  # Any other value of the guard variable does not guard: the change is announced.
  hook '{"session_id":"test-session"}' VESK_ECHO_COMMUNE=0
  silent_success; no_diagnostics
  check "VESK_ECHO_COMMUNE=0 does not guard" equals "$(rows test-vesk)" 1
}

case_no_perch_waits() {
  changelog_fixture > "$HOME_DIR/CHANGELOG.md"; write_sentinel 1.10.9
  local before; before=$(sentinel_state)
  hook '{}'
  silent_success; no_diagnostics
  check "no perch: sentinel untouched" equals "$(sentinel_state)" "$before"
  make_perch test-vesk
  rm "$HOME_DIR/veskery/test-vesk/ready"
  hook '{"session_id":"test-session"}'
  check "a perch without ready marker is none" equals "$(rows test-vesk)" 0
  make_perch other listen other-session
  hook '{"session_id":"test-session"}'
  check "another session's perch is none" equals "$(rows other)" 0
  check "still untouched" equals "$(sentinel_state)" "$before"
  # Once the session's perch is ready, the waiting change is announced.
  make_perch test-vesk
  hook '{"session_id":"test-session"}'
  silent_success; no_diagnostics
  check "announced once the perch exists" equals "$(rows test-vesk)" 1
  check "sentinel advanced" equals "$(cat "$SENTINEL")" '{"version":"1.10.10"}'
}

case_first_matching_perch_by_name() {
  changelog_fixture > "$HOME_DIR/CHANGELOG.md"; write_sentinel 1.10.9
  make_perch b-perch; make_perch a-perch; make_perch c-perch
  hook '{"session_id":"test-session"}'
  check "first by name" equals "$(rows a-perch)$(rows b-perch)$(rows c-perch)" 100
  # A perch may be a symbolic link to its directory.
  rm -rf "$HOME_DIR/veskery"/*
  write_perch "$HOME_DIR/elsewhere" linked listen test-session
  ln -s "$HOME_DIR/elsewhere" "$HOME_DIR/veskery/linked"
  write_sentinel 1.10.9
  hook '{"session_id":"test-session"}'
  silent_success; no_diagnostics
  check "a linked perch" equals "$(rows linked)" 1
}

case_echo_commune_marker() {
  changelog_fixture > "$HOME_DIR/CHANGELOG.md"; write_sentinel 1.10.9
  make_perch test-live live test-session-live
  make_perch test-live-psyche psyche test-session-psyche
  local marker=$HOME_DIR/veskery/test-live-psyche/.more-done
  # A run that queues the message returns before the echo commune.
  hook '{"session_id":"test-session-live"}'
  silent_success; no_diagnostics
  check "message queued in the live perch" equals "$(rows test-live)" 1
  check "no marker after queuing" test ! -e "$marker"
  # The next, quiet turn starts it.
  hook '{"session_id":"test-session-live"}'
  silent_success; no_diagnostics
  check "marker on a quiet turn" test -f "$marker"
  # A listen-mode perch never starts it.
  rm "$marker"; make_perch test-live listen test-session-live
  hook '{"session_id":"test-session-live"}'
  check "no marker for a listen perch" test ! -e "$marker"
}

case_queue_failure_keeps_sentinel() {
  local spool=$HOME_DIR/veskery/test-vesk/spool.db kind before
  for kind in garbage directory; do
    rm -rf "${HOME_DIR:?}"/* && live_scene 1.10.9
    before=$(sentinel_state)
    if [ "$kind" = garbage ]; then
      head -c 4096 /dev/urandom > "$spool"
    else
      mkdir "$spool"
    fi
    hook '{"session_id":"test-session"}'
    silent_success; one_diagnostic
    check "$kind spool: diagnosed" grep -q 'cannot queue' "$ERR"
    check "$kind spool: sentinel kept" equals "$(sentinel_state)" "$before"
    no_echo_commune "$kind spool"
    # Once the spool is usable again the next run delivers.
    rm -rf "$spool"
    hook '{"session_id":"test-session"}'
    silent_success; no_diagnostics
    check "$kind spool: retried" equals "$(rows test-vesk)" 1
    check "$kind spool: advanced after the retry" equals "$(cat "$SENTINEL")" '{"version":"1.10.10"}'
  done
}

case_concurrent_hooks_announce_once() {
  scene 1.10.9
  local i pids=()
  for i in $(seq 1 12); do
    printf '{"session_id":"test-session"}' | QOR_HOME="$HOME_DIR" REZUZI_PLUGIN_ROOT="$HOME_DIR" \
      QOR_OVERRIDE_PKG_VERSION=1.10.10 "$VESK" hook-idle > "$OUT.$i" 2> "$ERR.$i" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || fail "hook $i exited non-zero"
  done
  check "silent hooks" equals "$(cat "$OUT".* "$ERR".*)" ""
  check "one row in total" equals "$(rows test-vesk)" 1
  check "sentinel advanced" equals "$(cat "$SENTINEL")" '{"version":"1.10.10"}'
}

case_bad_payloads() {
  scene 1.10.9
  local before; before=$(sentinel_state)
  local deep huge
  deep=$(printf '{"session_id":"test-session","x":%s%s}' "$(head -c 200000 /dev/zero | tr '\0' '[')" "$(head -c 200000 /dev/zero | tr '\0' ']')")
  huge=$(printf '{"session_id":"test-session","pad":"%s"}' "$(head -c 2000000 /dev/zero | tr '\0' a)")
  local payload
  for payload in 'not json' '[1,2,3]' $'{"session_id":"\xff\xfe"}' "$deep" "$huge"; do
    hook "$payload"
    silent_success; one_diagnostic
    check "no row for a bad payload (${#payload} bytes)" equals "$(rows test-vesk)" 0
    check "sentinel untouched" equals "$(sentinel_state)" "$before"
  done
  hook '{"session_id":["test-session"]}'
  silent_success; one_diagnostic
  check "wrong type: no session" equals "$(rows test-vesk)" 0
}

case_bad_files() {
  # A broken descriptor that may be the session's is reported; the session's perch still
  # resolves. One that cannot name it (no such bytes, no escape) is passed over unread.
  scene 1.10.9
  mkdir -p "$HOME_DIR/veskery/a-broken" "$HOME_DIR/veskery/a-broken-elsewhere"
  : > "$HOME_DIR/veskery/a-broken/ready"; : > "$HOME_DIR/veskery/a-broken-elsewhere/ready"
  printf '{"session_id":"test-session",' > "$HOME_DIR/veskery/a-broken/info.json"
  printf '{"session_id":"other-session",' > "$HOME_DIR/veskery/a-broken-elsewhere/info.json"
  hook '{"session_id":"test-session"}'
  silent_success; one_diagnostic
  check "broken perch named" grep -q 'a-broken"' "$ERR"
  check "queued despite a broken perch" equals "$(rows test-vesk)" 1
  # Reported once per run: on a failed queue, and on a quiet turn of a live session.
  write_sentinel 1.10.9
  rm "$HOME_DIR/veskery/test-vesk/spool.db" && mkdir "$HOME_DIR/veskery/test-vesk/spool.db"
  hook '{"session_id":"test-session"}'
  check "failed queue: broken perch named once" equals "$(grep -c 'a-broken' "$ERR")" 1
  rmdir "$HOME_DIR/veskery/test-vesk/spool.db"; make_perch test-vesk live test-session
  mkdir -p "$HOME_DIR/veskery/test-vesk-psyche"; write_sentinel 1.10.10
  hook '{"session_id":"test-session"}'
  check "quiet turn: broken perch named once" equals "$(grep -c 'a-broken' "$ERR")" 1
  check "quiet turn: echo commune started" test -f "$HOME_DIR/veskery/test-vesk-psyche/.more-done"

  local changelog
  local root
  for changelog in missing fifo empty binary short unset; do
    rm -rf "${HOME_DIR:?}"/* && scene 1.10.9
    root=$HOME_DIR
    case $changelog in
      unset) root= ;;  # an empty REZUZI_PLUGIN_ROOT counts as unset
      missing) rm "$HOME_DIR/CHANGELOG.md" ;;
      fifo) rm "$HOME_DIR/CHANGELOG.md" && mkfifo "$HOME_DIR/CHANGELOG.md" ;;
      empty) : > "$HOME_DIR/CHANGELOG.md" ;;
      binary) head -c 65536 /dev/urandom > "$HOME_DIR/CHANGELOG.md" ;;
      short) printf '# Changelog\n\n## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n' > "$HOME_DIR/CHANGELOG.md" ;;
    esac
    hook '{"session_id":"test-session"}' REZUZI_PLUGIN_ROOT="$root"
    silent_success
    one_diagnostic
    [ "$changelog" = unset ] && check "no plugin root: said so" grep -q 'REZUZI_PLUGIN_ROOT is not set' "$ERR"
    check "$changelog changelog: queued" equals "$(rows test-vesk)" 1
    check "$changelog changelog: one step" grep -qF '<step_count>1</step_count>' <(body test-vesk)
    check "$changelog changelog: dates unknown" grep -qF '<new_date>unknown</new_date>' <(body test-vesk)
    check "$changelog changelog: sentinel advanced" equals "$(cat "$SENTINEL")" '{"version":"1.10.10"}'
  done
}

case_version_remind() {
  remind
  check "missing argument refused" test "$RC" -ne 0
  check "missing argument reported" test -s "$ERR"
  local bad
  for bad in not-a-version v1.2.3 01.2.3 1.2 '1.2.3 ' '$(echo pwned)'; do
    REMIND_HOME=$HOME_DIR/fresh remind "$bad"
    check "'$bad': exit 1 (got $RC)" equals "$RC" 1
    check "'$bad': names semver" grep -qi semver "$ERR"
    check "'$bad': home not created" test ! -e "$HOME_DIR/fresh"
  done
  write_sentinel 1.10.10
  remind 1.10.9
  check "rollback: exit 0" equals "$RC" 0
  check "rollback recorded" equals "$(cat "$SENTINEL")" '{"version":"1.10.9"}'
  REMIND_HOME=$HOME_DIR/fresh/home remind 2.0.0-rc.1+build.5
  check "new home: exit 0" equals "$RC" 0
  check "new home: recorded" equals "$(cat "$HOME_DIR/fresh/home/last-seen-version.json")" '{"version":"2.0.0-rc.1+build.5"}'
  check "no temporary files left" equals "$(ls -A "$HOME_DIR/fresh/home" | grep -v -e '^last-seen-version\.json$' -e '^last-seen-version\.lock$')" ""
}

case_command_line() {
  "$VESK" --version > "$OUT" 2> "$ERR"; RC=$?
  check "--version exits 0" equals "$RC" 0
  check "--version names the build" grep -q '1\.10\.10' "$OUT"
  "$VESK" --help > "$OUT" 2> "$ERR"; RC=$?
  check "--help exits 0" equals "$RC" 0
  check "--help lists hook-idle" grep -q hook-idle "$OUT"
  "$VESK" hook-idle --help > "$OUT" 2> "$ERR" < /dev/null; RC=$?
  check "hook-idle --help exits 0" equals "$RC" 0
  check "hook-idle --help: JSON payload on standard input" grep -q 'JSON payload on standard input' "$OUT"
  local variable
  for variable in QOR_HOME HOME REZUZI_PLUGIN_ROOT QOR_OVERRIDE_PKG_VERSION VESK_ECHO_COMMUNE; do
    check "hook-idle --help names $variable" grep -qw "$variable" "$OUT"
  done
  # Usage errors: exit 2, one line on stderr that starts with vesk: and names the problem.
  local row args expected
  while IFS='|' read -r args expected; do
    eval "set -- $args"
    REMIND_HOME=$HOME_DIR/usage "$VESK" "$@" < /dev/null > "$OUT" 2> "$ERR"; RC=$?
    check "[$args]: exit 2 (got $RC)" equals "$RC" 2
    check "[$args]: nothing on stdout" equals "$(cat "$OUT")" ""
    check "[$args]: one line" equals "$(wc -l < "$ERR")" 1
    check "[$args]: names the problem" grep -q "^vesk: .*$expected" "$ERR"
  done <<'TABLE'
|missing command
frobnicate|unknown command "frobnicate"
--frobnicate|unknown option "--frobnicate"
version-remind|missing argument VERSION
version-remind 1.2.3 4.5.6|unexpected argument "4.5.6"
version-remind --force 1.2.3|unknown option "--force"
TABLE
  check "usage errors touch no home" test ! -e "$HOME_DIR/usage"
  # The hook succeeds whatever its command line: extra arguments are reported and ignored.
  scene 1.10.9
  printf '{"session_id":"test-session"}' | QOR_HOME="$HOME_DIR" QOR_OVERRIDE_PKG_VERSION=1.10.10 \
    REZUZI_PLUGIN_ROOT="$HOME_DIR" "$VESK" hook-idle --unknown extra > "$OUT" 2> "$ERR"; RC=$?
  silent_success
  check "each ignored argument reported" equals "$(grep -c 'ignoring unexpected argument' "$ERR")" 2
  check "the hook ran all the same" equals "$(rows test-vesk)" 1
  # A version that starts with a dash is taken after --.
  remind -- 1.10.8
  check "-- ends the options" equals "$RC" 0
}

case_exactly_once_across_faults() {
  run_table <<'TABLE'
# The sentinel cannot be replaced (disk full), at every rename or only at the one after
# the commit: later turns do not queue again, and a clean turn completes the change.
enospc_every_rename: repeat 3 faulted test-session rename:error=ENOSPC -; rows test-vesk -le 1
  turn test-session; quiet; rows test-vesk -eq 1; sentinel 1.10.10
enospc_after_commit: repeat 3 faulted test-session rename:error=ENOSPC:when=2 -; rows test-vesk -le 1
  turn test-session; quiet; rows test-vesk -eq 1; sentinel 1.10.10
# Killed on entering a rename, before the commit or after it.
killed_before_commit: faulted test-session rename:signal=SIGKILL -
  turn test-session; quiet; rows test-vesk -eq 1; sentinel 1.10.10; no_temporary
killed_after_commit: faulted test-session rename:signal=SIGKILL:when=2 -
  turn test-session; quiet; rows test-vesk -eq 1; sentinel 1.10.10; no_temporary
# A failed write of the sentinel leaves no temporary file, and nothing is queued.
failed_write: faulted test-session write:error=ENOSPC .last-seen-version.json.tmp
  no_temporary; rows test-vesk -eq 0
# The record naming the announcement is in place but the home's sync fails: it may not
# survive a power cut, so nothing is queued that it names.
unsynced_record: faulted test-session fsync:error=EIO:when=2 -; said 'power cut'; rows test-vesk -eq 0
  turn test-session; quiet; rows test-vesk -eq 1
# Twice T R D (the new sentinel synced, renamed, the home synced) would be the durable
# write; the second write, after the commit, waits for neither (its loss is recovered
# from the synced pending record).
syncs_in_order: sync_order TRDR
# A legitimate repeat is a new announcement: upgrade, roll back by hand, upgrade again.
legitimate_repeat: turn test-session; remind 1.10.9; turn test-session; quiet; rows test-vesk -eq 2
TABLE
}

case_unreadable_sentinel_keeps_the_change_due() {
  local kind before kinds=(eio unreadable emfile)
  # A sanitizer runtime needs descriptors of its own to check memory: no emfile there.
  # Matched on the whole listing: with pipefail, `grep -q` leaving early fails ldd by SIGPIPE.
  [[ $(ldd "$VESK" 2> /dev/null) =~ lib(a|ub)san ]] && kinds=(eio unreadable)
  for kind in "${kinds[@]}"; do
    rm -rf "${HOME_DIR:?}"/* && live_scene 1.10.9
    before=$(sentinel_state)
    case $kind in
      eio) hook_under '{"session_id":"test-session"}' strace -qq -o /dev/null -P "$SENTINEL" -e trace=openat -e inject=openat:error=EIO ;;
      unreadable)
        # As a user the mode bars; root reads through it, so the run drops to nobody.
        chmod 000 "$SENTINEL"
        if [ "$(id -u)" = 0 ]; then
          chmod 755 "$HOME_DIR" && chown -R nobody "$HOME_DIR" && cp "$VESK" "$HOME_DIR/vesk-copy"
          printf '{"session_id":"test-session"}' | QOR_HOME="$HOME_DIR" QOR_OVERRIDE_PKG_VERSION=1.10.10 \
            REZUZI_PLUGIN_ROOT="$HOME_DIR" setpriv --reuid=nobody --regid=nogroup --clear-groups \
            "$HOME_DIR/vesk-copy" hook-idle > "$OUT" 2> "$ERR"; RC=$?
          rm "$HOME_DIR/vesk-copy"
        else
          hook '{"session_id":"test-session"}'
        fi
        chmod 644 "$SENTINEL" ;;
      emfile)
        printf '{"session_id":"test-session"}' > "$HOME_DIR/.payload"
        # Descriptors 0 to 2 and the lock: no descriptor is left for the sentinel.
        (close_inherited_descriptors; ulimit -n 4
         QOR_HOME="$HOME_DIR" QOR_OVERRIDE_PKG_VERSION=1.10.10 "$VESK" hook-idle \
           < "$HOME_DIR/.payload" > "$OUT" 2> "$ERR"); RC=$? ;;
      *) hook '{"session_id":"test-session"}' ;;
    esac
    silent_success; one_diagnostic
    check "$kind: the sentinel is what failed" grep -q 'cannot read the last-seen version' "$ERR"
    check "$kind: sentinel left as it was" equals "$(sentinel_state)" "$before"
    check "$kind: no row yet" equals "$(rows test-vesk)" 0
    no_echo_commune "$kind"
    hook '{"session_id":"test-session"}'
    silent_success; no_diagnostics
    check "$kind: announced once readable" equals "$(rows test-vesk)" 1
  done
  # version-remind records no more than the hook reads back.
  local long; long=1.0.0-$(head -c 1018 /dev/zero | tr '\0' a)
  remind "$long"
  check "longest version recorded" equals "$RC" 0
  local rows_before; rows_before=$(rows test-vesk)
  hook '{"session_id":"test-session"}' QOR_OVERRIDE_PKG_VERSION="$long"
  silent_success; no_diagnostics
  check "and read back as equal" equals "$(rows test-vesk)" "$rows_before"
  remind "${long}a"
  check "a longer one refused" equals "$RC" 1
  check "refusal says why" grep -q 'longer than 1024 bytes' "$ERR"
}

case_never_waits_for_others() {
  # The lock held by another process: the hook gives up within its budget.
  live_scene 1.10.9
  local before start took mode
  before=$(sentinel_state)
  for mode in --exclusive --shared; do
    hold_lock "$mode"
    start=$(now_ms)
    hook '{"session_id":"test-session"}'
    took=$(($(now_ms) - start))
    silent_success; one_diagnostic
    check "lock $mode: returned in ${took} ms" test "$took" -lt 5000
    check "lock $mode: sentinel untouched" equals "$(sentinel_state)" "$before"
    check "lock $mode: no row" equals "$(rows test-vesk)" 0
    no_echo_commune "lock $mode"
    release_lock
  done
  # version-remind waits for the holder, and writes only once it has let go.
  hold_lock --shared
  remind 1.10.8 &
  local reminder=$!
  sleep 0.5
  check "remind: sentinel untouched while the lock is held" equals "$(sentinel_state)" "$before"
  check "remind: still waiting" kill -0 "$reminder"
  release_lock
  wait "$reminder"
  check "remind: recorded after the release" equals "$(cat "$SENTINEL")" '{"version":"1.10.8"}'
  write_sentinel 1.10.9; before=$(sentinel_state)

  # A spool write-locked by its reader: the hook leaves the change for a later turn.
  local spool=$HOME_DIR/veskery/test-vesk/spool.db
  sqlite3 "$spool" 'PRAGMA journal_mode=WAL; CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body TEXT NOT NULL)' > /dev/null
  rm -f "$HOME_DIR/.held" "$HOME_DIR/.release"
  { printf "BEGIN IMMEDIATE;\n.shell touch '%s'\n" "$HOME_DIR/.held"
    while [ ! -e "$HOME_DIR/.release" ] && [ -d "$HOME_DIR" ]; do sleep 0.05; done; echo "COMMIT;"; } | sqlite3 "$spool" &
  HOLDER=$!
  while [ ! -e "$HOME_DIR/.held" ]; do sleep 0.02; done
  start=$(now_ms)
  hook '{"session_id":"test-session"}'
  took=$(($(now_ms) - start))
  silent_success; one_diagnostic
  check "busy spool: returned in ${took} ms" test "$took" -lt 5000
  check "busy spool: said so" grep -q 'busy' "$ERR"
  check "busy spool: sentinel untouched" equals "$(sentinel_state)" "$before"
  check "busy spool: no row" equals "$(rows test-vesk)" 0
  no_echo_commune "busy spool"
  release_lock

  # A writer that lets go within the budget is waited out.
  rm -f "$HOME_DIR/.held"
  { printf "BEGIN IMMEDIATE;\nINSERT INTO messages (from_id, body) VALUES ('other', 'x');\n.shell touch '%s'\n" "$HOME_DIR/.held"
    sleep 1; echo "COMMIT;"; } | sqlite3 "$spool" &
  HOLDER=$!
  while [ ! -e "$HOME_DIR/.held" ]; do sleep 0.02; done
  hook '{"session_id":"test-session"}'
  wait "$HOLDER"
  silent_success; no_diagnostics
  check "short writer: waited out, one row" equals "$(rows test-vesk)" 1
  check "short writer: advanced" equals "$(cat "$SENTINEL")" '{"version":"1.10.10"}'

  # A spool in rollback-journal mode (as a consumer creates it), or an empty file, held by
  # a writer for 300 ms: its switch to WAL is waited out as a WAL spool's lock is.
  run_table <<'TABLE'
rollback_spool_held: rollback_spool test-vesk; hold_spool test-vesk 300; turn test-session; release
  quiet; rows test-vesk -eq 1; sentinel 1.10.10
empty_spool_held: empty_spool test-vesk; hold_spool test-vesk 300; turn test-session; release
  quiet; rows test-vesk -eq 1; sentinel 1.10.10
TABLE
}

case_unread_members_do_not_matter() {
  local member
  for member in '1e400' '-1e-400' '"\ud83d"' '"\udc00\ud800x"' '[1e999,{"a":"\udfff"}]'; do
    rm -rf "${HOME_DIR:?}"/* && make_perch test-vesk && changelog_fixture > "$HOME_DIR/CHANGELOG.md"
    # Beside the stop flag the guard holds: not even a first install is recorded.
    hook "{\"x\":$member,\"session_id\":\"test-session\",\"stop_hook_active\":true}"
    silent_success; no_diagnostics
    check "$member: the stop flag is read" test ! -e "$SENTINEL"
    write_sentinel 1.10.9
    hook "{\"session_id\":\"test-session\",\"x\":$member}"
    silent_success; no_diagnostics
    check "$member: the session is read" equals "$(rows test-vesk)" 1
  done
}

case_hostile_environment() {
  local deep; deep=$HOME_DIR/$(printf 'a/%.0s' $(seq 32000))
  local value
  for value in "$deep" relative/home file:spool ./x; do
    mkdir -p "$HOME_DIR/cwd" && pushd "$HOME_DIR/cwd" > /dev/null
    printf '{}' | QOR_HOME="$value" QOR_OVERRIDE_PKG_VERSION=1.10.10 "$VESK" hook-idle > "$OUT" 2> "$ERR"; RC=$?
    popd > /dev/null
    silent_success; one_diagnostic
    check "${value:0:40}: says why" grep -q 'QOR_HOME is' "$ERR"
    check "${value:0:40}: nothing created" equals "$(ls -A "$HOME_DIR/cwd")$(ls -A "$HOME_DIR" | grep -v -e '^cwd$' -e '^\.out$' -e '^\.err$')" ""
  done
  pushd "$HOME_DIR/cwd" > /dev/null
  printf '{}' | env -u QOR_HOME HOME=user QOR_OVERRIDE_PKG_VERSION=1.10.10 "$VESK" hook-idle > "$OUT" 2> "$ERR"; RC=$?
  silent_success; one_diagnostic
  check "relative HOME: says why" grep -q 'HOME is not an absolute path' "$ERR"
  check "relative HOME: nothing created" equals "$(ls -A)" ""
  env -u QOR_HOME HOME=user "$VESK" version-remind 1.2.3 > "$OUT" 2> "$ERR"; RC=$?
  check "version-remind, relative HOME: exit 1" equals "$RC" 1
  popd > /dev/null

  # Started with stderr and stdout closed: diagnostics are lost, never written to a file.
  scene 1.10.9; printf 'garbage' > "$SENTINEL"
  printf '{"session_id":"test-session"}' | QOR_HOME="$HOME_DIR" QOR_OVERRIDE_PKG_VERSION=1.10.10 \
    REZUZI_PLUGIN_ROOT="$HOME_DIR" "$VESK" hook-idle 2>&- >&-; RC=$?
  check "closed streams: exit 0" equals "$RC" 0
  check "closed streams: the lock file stays empty" test ! -s "$HOME_DIR/last-seen-version.lock"
  check "closed streams: first install recorded" equals "$(cat "$SENTINEL")" '{"version":"1.10.10"}'
}

case_recovery_finishes_what_a_crash_left() {
  run_table <<'TABLE'
# The next turn cannot read the spool once: it must not conclude "not queued".
lookup_fails: crash; faulted test-session pread64:error=EIO:when=1 veskery/test-vesk/spool.db
  rows test-vesk -le 1; turn test-session; rows test-vesk -eq 1; sentinel 1.10.10
perch_renamed: crash; move test-vesk renamed; perch renamed; turn test-session
  rows renamed -eq 1; sentinel 1.10.10
# The next turn is another session's, with a perch of its own: the record's perch holds
# the token.
other_session: crash; perch other other-session; turn other-session
  rows other -eq 0; rows test-vesk -eq 1; sentinel 1.10.10
# ... and that perch's spool cannot be read: no answer, the change stays due.
other_session_lookup_fails: crash; perch other other-session
  faulted other-session pread64:error=EIO veskery/test-vesk/spool.db
  said 'cannot tell whether the announcement of "1.10.10" is queued'; pending
  turn other-session; rows other -eq 0; rows test-vesk -eq 1; sentinel 1.10.10
# Killed before its commit: the record names a spool without the message (nor any
# table), so the other session's turn announces it.
other_session_before_commit: faulted test-session pwrite64:signal=SIGKILL:when=1 veskery/test-vesk/spool.db-wal
  pending; perch other other-session; turn other-session; rows other -eq 1; sentinel 1.10.10
# Build metadata does not make a version different: the committed one is the one due.
other_build_metadata: crash QOR_OVERRIDE_PKG_VERSION=1.10.10+b1
  turn test-session QOR_OVERRIDE_PKG_VERSION=1.10.10+b2; rows test-vesk -eq 1; sentinel 1.10.10+b2
# The committed step counts as announced; only the step after it is new.
upgraded_again: crash; turn test-session QOR_OVERRIDE_PKG_VERSION=1.10.11
  rows test-vesk -eq 2; steps test-vesk 1.10.10 1.10.11; sentinel 1.10.11
TABLE
}

case_news_is_told_once() {
  run_table <<'TABLE'
# A version no newer than the record is no news (another session still on an earlier
# install, or a downgrade): sessions on two versions taking turns are told of the upgrade
# once, and the record keeps the newest version.
two_versions_taking_turns: perch other other-session
  turn test-session 1.10.10; turn other-session 1.10.9; turn test-session 1.10.10
  turn other-session 1.10.9; quiet; rows test-vesk -eq 1; rows other -eq 0; sentinel 1.10.10
# A crash after the commit changes nothing of it: the same turns give the same rows.
rollback_without_crash: turn test-session 1.10.10; turn test-session 1.10.9
  turn test-session 1.10.10; rows test-vesk -eq 1; sentinel 1.10.10
rollback_after_crash: crash; turn test-session 1.10.9; turn test-session 1.10.10
  rows test-vesk -eq 1; sentinel 1.10.10
rollback_after_crash_then_upgrade: crash; turn test-session 1.10.9; turn test-session 1.10.11
  rows test-vesk -eq 2; steps test-vesk 1.10.10 1.10.11; sentinel 1.10.11
# An upgrade past a downgrade starts at the newest version told.
upgrade_after_downgrade: turn test-session 1.10.10; turn test-session 1.10.8
  turn test-session 1.10.11; rows test-vesk -eq 2; steps test-vesk 1.10.10 1.10.11
TABLE
}

case_pending_announcement_has_three_outcomes() {
  run_table <<'TABLE'
# Committed: found in its perch, renamed since, whichever session's turn comes next.
renamed_then_other_session: crash; move test-vesk renamed; perch other other-session
  turn other-session; quiet; rows renamed -eq 1; rows other -eq 0; sentinel 1.10.10
renamed_then_same_session: crash; move test-vesk renamed; turn test-session; quiet
  rows renamed -eq 1; sentinel 1.10.10
renamed_and_name_taken: crash; move test-vesk renamed; perch test-vesk other-session
  turn other-session; quiet; rows renamed -eq 1; rows test-vesk -eq 0; sentinel 1.10.10
# A home copied (or restored) keeps its names and descriptors, not its inode numbers: the
# renamed perch is found by its session. (The explorer's first finding, shrunk.)
home_copied: crash; copy_home; turn test-session; quiet; rows test-vesk -eq 1; sentinel 1.10.10
home_copied_then_renamed: crash; copy_home; move test-vesk renamed; turn test-session; quiet
  rows renamed -eq 1; sentinel 1.10.10
# Not committed, for good: the perch is gone, or its spool can hold nothing any reader
# finds. The next session's turn announces the change again.
perch_deleted: crash; delete test-vesk; perch other other-session; turn other-session
  quiet; rows other -eq 1; sentinel 1.10.10
spool_garbage: crash; break test-vesk garbage; perch other other-session; turn other-session
  rows other -eq 1; said 'made again'; sentinel 1.10.10
spool_directory: crash; break test-vesk directory; perch other other-session; turn other-session
  rows other -eq 1; said 'made again'; sentinel 1.10.10
spool_fifo: crash; break test-vesk fifo; perch other other-session; turn other-session
  took_under 5000; rows other -eq 1; said 'made again'; sentinel 1.10.10
log_directory: crash; break test-vesk wal_directory; perch other other-session; turn other-session
  rows other -eq 1; said 'made again'; sentinel 1.10.10
# Unknown: a look-up that fails now may succeed later; the change stays due meanwhile.
# (A failed look-up is in the recovery table: other_session_lookup_fails.)
# A recorded perch is used only if it is a perch of this home: a link out of the home with
# no marker and no descriptor is not followed, and nothing is made there.
forged_link_out: outside; forge evil; turn test-session; quiet; outside_untouched
  rows test-vesk -eq 1; sentinel 1.10.10
# The look-up makes no spool where there is none.
no_spool_made: crash; perch other other-session; break test-vesk directory; delete test-vesk
  perch test-vesk; turn other-session; nothing_made_in test-vesk; rows other -eq 1
TABLE
}

case_short_reads_are_no_end() {
  run_table <<'TABLE'
# A read that comes back short, or empty, before the end of the sentinel is read on; it
# is no first install.
short_sentinel_first_read: short_read test-session last-seen-version.json 1 5; quiet
  rows test-vesk -eq 1; sentinel 1.10.10
short_sentinel_locked_read: short_read test-session last-seen-version.json 2 5; quiet
  rows test-vesk -eq 1; sentinel 1.10.10
empty_sentinel_locked_read: short_read test-session last-seen-version.json 2 0; quiet
  rows test-vesk -eq 1; sentinel 1.10.10
# A short read of the spool an announcement was committed to (its database, or its log
# while the log's index is rebuilt) is read again: no wrong answer, and no failed look-up.
short_spool_read_1: crash; perch other other-session; short_read other-session test-vesk/spool.db 1 0
  quiet; rows other -eq 0; rows test-vesk -eq 1; sentinel 1.10.10
short_spool_read_3: crash; perch other other-session; short_read other-session test-vesk/spool.db 3 0
  quiet; rows other -eq 0; rows test-vesk -eq 1; sentinel 1.10.10
short_spool_read_6: crash; perch other other-session; short_read other-session test-vesk/spool.db 6 0
  quiet; rows other -eq 0; rows test-vesk -eq 1; sentinel 1.10.10
TABLE
}

case_every_record_written_reads_back() {
  local old new
  old=1.0.0-$(head -c 3000 /dev/zero | tr '\0' a)
  new=2.0.0-$(head -c 1000 /dev/zero | tr '\0' b)
  run_table <<TABLE
# A sentinel of 3 KB and a version of 1 KB: the tool never writes a record it would read
# as no record (a first install) after a crash.
long_versions: raw_sentinel '{"version":"$old"}'; kill_at test-session rename 2 $new
  readable_record; turn test-session $new; readable_record; rows test-vesk -le 1
TABLE
}

case_the_host_never_waits_past_the_budget() {
  run_table <<'TABLE'
# Whatever the hook is blocked in, it ends within its budget (2 s), exit 0, with one line
# that says what it was doing; a later turn does the work.
sqlite_retries_inside: wal_writer_frozen test-vesk; turn test-session; took_under 4000
  said 'budget ran out while queuing'; unfreeze; turn test-session; quiet
  rows test-vesk -eq 1; sentinel 1.10.10
# A host that trickles its payload is given up at the deadline, and the payload read once.
trickling_host: trickle test-session; took_under 4000; said 'still open and incomplete'
# A FIFO as a file of the spool is refused, never opened to wait for a writer.
fifo_journal: fifo veskery/test-vesk/spool.db-journal; turn test-session; took_under 4000
  said 'is not a regular file'; rows test-vesk -eq 0; sentinel 1.10.9
# A long log is left to its readers: the turn does not copy it into the database.
long_log: long_wal test-vesk 8; turn test-session; quiet; not_checkpointed test-vesk
  rows test-vesk -eq 1
TABLE
}

# feed_and_hold FIFO TEXT: writes TEXT into the FIFO and keeps it open (HOLDER).
feed_and_hold() {
  { printf '%s' "$2"; sleep 20; } > "$1" 2> /dev/null &
  HOLDER=$!
}

case_never_blocks_on_its_inputs() {
  local start took row
  # A writer that keeps standard input open: a whole JSON object is enough to go on, and
  # a partial one is given up at the end of the time budget.
  for row in complete partial; do
    rm -rf "${HOME_DIR:?}"/* && scene 1.10.9
    mkfifo "$HOME_DIR/.stdin"
    if [ "$row" = complete ]; then
      feed_and_hold "$HOME_DIR/.stdin" '{"session_id":"test-session"}'
    else
      feed_and_hold "$HOME_DIR/.stdin" '{"session_id":"test-ses'
    fi
    start=$(now_ms)
    QOR_HOME="$HOME_DIR" REZUZI_PLUGIN_ROOT="$HOME_DIR" QOR_OVERRIDE_PKG_VERSION=1.10.10 \
      timeout 10 "$VESK" hook-idle < "$HOME_DIR/.stdin" > "$OUT" 2> "$ERR"
    RC=$?
    took=$(($(now_ms) - start))
    kill "$HOLDER" 2> /dev/null; wait "$HOLDER" 2> /dev/null
    silent_success
    check "stdin left open, $row payload: returned in ${took} ms" test "$took" -lt 5000
    if [ "$row" = complete ]; then
      no_diagnostics
      check "complete payload: announced" equals "$(rows test-vesk)" 1
    else
      one_diagnostic
      check "partial payload: no row" equals "$(rows test-vesk)" 0
    fi
  done
  # A FIFO where the hook opens a file of its own: the echo-commune marker, the lock.
  for row in marker lock; do
    rm -rf "${HOME_DIR:?}"/* && live_scene 1.10.9
    case $row in
      marker) write_sentinel 1.10.10; mkfifo "$HOME_DIR/veskery/test-vesk-psyche/.more-done" ;;
      lock) mkfifo "$HOME_DIR/last-seen-version.lock" ;;
    esac
    start=$(now_ms)
    hook '{"session_id":"test-session"}'
    took=$(($(now_ms) - start))
    silent_success
    check "FIFO as the $row: returned in ${took} ms" test "$took" -lt 5000
    if [ "$row" = marker ]; then
      one_diagnostic
      check "FIFO as the marker: named" grep -q 'more-done' "$ERR"
    else
      no_diagnostics
      check "FIFO as the lock: announced all the same" equals "$(rows test-vesk)" 1
    fi
  done
}

case_file_size_limit_is_an_error_not_a_signal() {
  # A file size limit (RLIMIT_FSIZE) that the spool's writes go past: on a new spool, and on
  # one whose write-ahead log is already longer than the limit.
  local row
  for row in new_spool long_log; do
    rm -rf "${HOME_DIR:?}"/* && scene 1.10.9
    if [ "$row" = long_log ]; then
      hook '{"session_id":"test-session"}'  # leaves its log (about 16 KiB) to the readers
      remind 1.10.9
    fi
    local before; before=$(rows test-vesk)
    (ulimit -f 8; hook '{"session_id":"test-session"}'; echo "$RC" > "$HOME_DIR/.rc")
    RC=$(< "$HOME_DIR/.rc")
    silent_success; one_diagnostic
    check "$row: the limit is reported" grep -q 'File too large' "$ERR"
    check "$row: no row yet" equals "$(rows test-vesk)" "$before"
    check "$row: the change stays due" grep -q '"version":"1.10.9"' "$SENTINEL"
    hook '{"session_id":"test-session"}'
    silent_success; no_diagnostics
    check "$row: announced without the limit" equals "$(rows test-vesk)" $((before + 1))
  done
}

# rows_via_copy PERCH_DIR: rows in a spool whose path is too long for the sqlite3 shell,
# counted in a copy under a short path.
rows_via_copy() {
  local copy; copy=$(mktemp -d "${TMPDIR:-/tmp}/vesk-spool.XXXXXX")
  cp "$1"/spool.db* "$copy"/
  (cd "$copy" && sqlite3 spool.db "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'" 2>&1)
  rm -rf "$copy"
}

case_every_accepted_home_is_served() {
  # SQLite's own paths stop at 512 bytes; the tool takes homes up to 3583.
  local length home
  for length in 1000 3583; do
    rm -rf "${HOME_DIR:?}"/*
    home=$HOME_DIR/$(printf 'd%.0s' $(seq 200))
    while [ "${#home}" -lt $((length - 201)) ]; do home=$home/$(printf 'd%.0s' $(seq 200)); done
    home=$home/$(printf 'e%.0s' $(seq $((length - ${#home} - 1))))
    check "a home of $length bytes" equals "${#home}" "$length"
    mkdir -p "$home"
    write_perch "$home/veskery/test-vesk" test-vesk listen test-session
    changelog_fixture > "$home/CHANGELOG.md"
    printf '{"version":"1.10.9"}' > "$home/last-seen-version.json"
    printf '{"session_id":"test-session"}' | QOR_HOME="$home" REZUZI_PLUGIN_ROOT="$home" \
      QOR_OVERRIDE_PKG_VERSION=1.10.10 "$VESK" hook-idle > "$OUT" 2> "$ERR"
    RC=$?
    silent_success; no_diagnostics
    check "$length-byte home: one row" equals "$(rows_via_copy "$home/veskery/test-vesk")" 1
    check "$length-byte home: sentinel advanced" equals "$(cat "$home/last-seen-version.json")" '{"version":"1.10.10"}'
    REMIND_HOME=$home remind 1.10.9
    check "$length-byte home: version-remind" equals "$RC" 0
  done
  # A home behind a short symbolic link to a long path: SQLite measures the path it
  # resolves, not the one given.
  rm -rf "${HOME_DIR:?}"/*
  home=$HOME_DIR/$(printf 'd%.0s' $(seq 200))/$(printf 'e%.0s' $(seq 200))/$(printf 'f%.0s' $(seq 200))
  mkdir -p "$home" && ln -s "$home" "$HOME_DIR/h"
  write_perch "$home/veskery/test-vesk" test-vesk listen test-session
  changelog_fixture > "$home/CHANGELOG.md"
  printf '{"version":"1.10.9"}' > "$home/last-seen-version.json"
  printf '{"session_id":"test-session"}' | QOR_HOME="$HOME_DIR/h" REZUZI_PLUGIN_ROOT="$HOME_DIR/h" \
    QOR_OVERRIDE_PKG_VERSION=1.10.10 "$VESK" hook-idle > "$OUT" 2> "$ERR"
  RC=$?
  silent_success; no_diagnostics
  check "linked home: one row" equals "$(rows_via_copy "$home/veskery/test-vesk")" 1
  # ... and a perch behind one.
  run_table <<'TABLE'
linked_perch: link test-vesk 700; turn test-session; quiet; rows test-vesk -eq 1; sentinel 1.10.10
TABLE
}

case_recorded_perch_stays_in_the_home() {
  # The pending record is outside input: its perch is one name under veskery/ or nothing.
  # Each name below leads out of the perches: to $HOME_DIR/outside, to the home itself
  # (where a spool.db lies), or to veskery/ (where none may be made).
  local perch outside=$HOME_DIR/outside state
  for perch in '..%2Foutside' "..%2F..%2F${HOME_DIR##*/}%2Foutside" '%2E%2E' '.'; do
    rm -rf "${HOME_DIR:?}"/* && scene 1.10.9
    mkdir -p "$outside"
    sqlite3 "$outside/spool.db" "PRAGMA journal_mode=WAL; CREATE TABLE vesk_announcements (token TEXT PRIMARY KEY);
      INSERT INTO vesk_announcements VALUES ('ab')" > /dev/null
    cp "$outside/spool.db" "$HOME_DIR/spool.db"
    state() { (cd "$HOME_DIR" && ls -A outside && md5sum outside/spool.db spool.db && ls veskery); }
    local before; before=$(state)
    printf '{"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"%s"}' "$perch" > "$SENTINEL"
    hook '{"session_id":"test-session"}'
    silent_success; no_diagnostics
    check "$perch: nothing opened or made outside the perches" equals "$(state)" "$before"
    check "$perch: announced in the session's perch" equals "$(rows test-vesk)" 1
    check "$perch: advanced" equals "$(cat "$SENTINEL")" '{"version":"1.10.10"}'
  done
}

case_leftovers_and_durability_told_truly() {
  # version-remind killed at its write leaves its temporary file; the next run that holds
  # the lock removes it, even one with nothing to write (no perch yet).
  write_sentinel 1.10.9
  { strace -qq -o /dev/null -e trace=rename -e inject=rename:signal=SIGKILL \
      env -u QOR_OVERRIDE_PKG_VERSION QOR_HOME="$HOME_DIR" ASAN_OPTIONS="$UNDER_PTRACE_ASAN_OPTIONS" \
      "$VESK" version-remind 1.10.8 < /dev/null > "$OUT" 2> "$ERR"; } 2> /dev/null
  check "remind killed" test -e "$HOME_DIR/.last-seen-version.json.tmp"
  hook '{"session_id":"test-session"}'
  silent_success; no_diagnostics
  check "the lock holder removed the leftover" test ! -e "$HOME_DIR/.last-seen-version.json.tmp"
  check "the sentinel kept" equals "$(cat "$SENTINEL")" '{"version":"1.10.9"}'
  # ... and so does a quiet turn, which has nothing to write: no leftover outlives a turn.
  E2E_ROW='' run_table <<'TABLE'
leftover_quiet_turn: turn test-session; remind_killed 1.10.10; turn test-session; quiet; no_temporary
  sentinel 1.10.10
TABLE
  # The home's sync fails after the rename: the version is recorded, not yet durable.
  env -u QOR_OVERRIDE_PKG_VERSION QOR_HOME="$HOME_DIR" ASAN_OPTIONS="$UNDER_PTRACE_ASAN_OPTIONS" \
    strace -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=2 \
    "$VESK" version-remind 1.10.8 < /dev/null > "$OUT" 2> "$ERR"
  RC=$?
  check "unsynced home: the version is in place" equals "$(cat "$SENTINEL")" '{"version":"1.10.8"}'
  check "unsynced home: exit 0 (got $RC)" equals "$RC" 0
  one_diagnostic
  check "unsynced home: says it is written" grep -q 'recorded 1.10.8' "$ERR"
  check "unsynced home: says it may not last" grep -q 'power' "$ERR"
  check "unsynced home: not 'cannot write'" bash -c "! grep -q 'cannot write' '$ERR'"
}

declare -F "case_$CASE" > /dev/null || { echo "unknown case: $CASE" >&2; exit 2; }
"case_$CASE"
echo "ok [$CASE]: $CHECKS checks"
