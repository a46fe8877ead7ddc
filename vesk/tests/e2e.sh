#!/usr/bin/env bash
# End-to-end runs of the built vesk in a throw-away home.
#   e2e.sh VESK REFERENCE CASE
# VESK is the executable, REFERENCE the committed text of the canonical message, CASE
# one of the functions named case_* below (without the prefix).
set -uo pipefail

VESK=$(realpath "$1")
REFERENCE=$(realpath "$2")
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

changelog_fixture() {
  local v d
  printf '# Changelog\n'
  for v in 10:16 9:15 8:14 7:13 6:12 5:11; do
    d=${v#*:}; v=${v%:*}
    if [ "$v" = 10 ]; then
      printf '\n## [1.10.10] - 2026-05-16\n\n- Multi-step test entry for 1.10.10.\n'
    else
      printf '\n## [1.10.%s] - 2026-05-%s\n\n- Entry for 1.10.%s.\n' "$v" "$d" "$v"
    fi
  done
}

# make_perch NAME [MODE] [SESSION]
make_perch() {
  local dir=$HOME_DIR/veskery/$1
  mkdir -p "$dir" && : > "$dir/ready"
  printf '{"vesk_id":"%s","started":"2026-05-17 00:00:00 PDT","pid":%d,"parent_pid":%d,"mode":"%s","session_id":"%s","state":"listener","project_history":[]}' \
    "$1" $$ $$ "${2:-listen}" "${3:-test-session}" > "$dir/info.json"
}

write_sentinel() { printf '{"version":"%s"}' "$1" > "$SENTINEL"; }

# The standard scene: a perch of the session, the changelog, an older sentinel.
scene() {
  make_perch test-vesk
  changelog_fixture > "$HOME_DIR/CHANGELOG.md"
  write_sentinel "${1:-1.10.9}"
}

# hook PAYLOAD [VAR=VALUE...]: runs hook-idle with the scenarios' environment.
hook() {
  local payload=$1; shift
  printf '%s' "$payload" | env -u VESK_ECHO_COMMUNE -u VESK_SESSION_ID \
    QOR_HOME="$HOME_DIR" REZUZI_PLUGIN_ROOT="$HOME_DIR" HOME="$HOME_DIR" \
    QOR_OVERRIDE_PKG_VERSION=1.10.10 QOR_TRAMPOLINE_GUARD=1 "$@" \
    timeout 30 "$VESK" hook-idle > "$OUT" 2> "$ERR"
  RC=${PIPESTATUS[1]}  # the writer may meet a closed pipe when vesk stops reading early
}

remind() {
  env -u QOR_OVERRIDE_PKG_VERSION QOR_HOME="${REMIND_HOME:-$HOME_DIR}" HOME="$HOME_DIR" \
    "$VESK" version-remind "$@" < /dev/null > "$OUT" 2> "$ERR"
  RC=$?
}

rows() { # rows PERCH: version-change rows in the perch's spool (0 without a spool)
  local db=$HOME_DIR/veskery/$1/spool.db
  [ -f "$db" ] || { echo 0; return; }
  sqlite3 "$db" "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'" 2>/dev/null || echo 0
}
body() { sqlite3 "$HOME_DIR/veskery/$1/spool.db" "SELECT body FROM messages WHERE from_id = 'version-change' ORDER BY id DESC LIMIT 1"; }
# The sentinel's identity and content: a rewrite, even with equal bytes, changes the inode.
sentinel_state() { [ -e "$SENTINEL" ] && { stat -c %i "$SENTINEL"; cat "$SENTINEL"; } || echo absent; }

silent_success() {
  check "exit 0 (got $RC)" equals "$RC" 0
  check "nothing on stdout" equals "$(cat "$OUT")" ""
}
no_diagnostics() { check "nothing on stderr" equals "$(cat "$ERR")" ""; }
one_diagnostic() {
  check "one diagnostic line" equals "$(wc -l < "$ERR")" 1
  check "diagnostic prefix" grep -q '^vesk: ' "$ERR"
}

case_mismatch_queues_once() {
  local sentinel steps
  for sentinel in 1.10.9:1 1.10.5:5 1.11.0:1; do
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
  # The one-step body is the committed reference, byte for byte.
  rm -rf "${HOME_DIR:?}"/* && scene 1.10.9
  hook '{"session_id":"test-session"}'
  check "body equals the reference" equals "$(sqlite3 "$HOME_DIR/veskery/test-vesk/spool.db" \
    "SELECT body = CAST(readfile('$REFERENCE') AS TEXT) FROM messages")" 1
}

case_first_install() {
  local sentinel
  for sentinel in absent '{"version":"$(echo pwned)"}' not-json-at-all-just-garbage '{"version":"01.2.3"}' '' ; do
    rm -rf "${HOME_DIR:?}"/* && make_perch test-vesk && changelog_fixture > "$HOME_DIR/CHANGELOG.md"
    [ "$sentinel" = absent ] || printf '%s' "$sentinel" > "$SENTINEL"
    pushd "$HOME_DIR" > /dev/null && hook '{"session_id":"test-session"}' && popd > /dev/null
    silent_success
    if [ "$sentinel" = absent ]; then no_diagnostics; else one_diagnostic; fi
    check "no row for $sentinel" equals "$(rows test-vesk)" 0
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
  # Any other value of the guard variable does not guard.
  hook '{"session_id":"test-session","stop_hook_active":true}' VESK_ECHO_COMMUNE=0
  silent_success; no_diagnostics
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
    rm -rf "${HOME_DIR:?}"/* && scene 1.10.9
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
  # A broken descriptor of another perch is reported; the session's perch still resolves.
  scene 1.10.9
  mkdir -p "$HOME_DIR/veskery/a-broken" && : > "$HOME_DIR/veskery/a-broken/ready"
  printf '{"session_id":' > "$HOME_DIR/veskery/a-broken/info.json"
  hook '{"session_id":"test-session"}'
  silent_success; one_diagnostic
  check "broken perch named" grep -q 'a-broken' "$ERR"
  check "queued despite a broken perch" equals "$(rows test-vesk)" 1

  local changelog
  for changelog in missing fifo empty binary short; do
    rm -rf "${HOME_DIR:?}"/* && scene 1.10.9
    case $changelog in
      missing) rm "$HOME_DIR/CHANGELOG.md" ;;
      fifo) rm "$HOME_DIR/CHANGELOG.md" && mkfifo "$HOME_DIR/CHANGELOG.md" ;;
      empty) : > "$HOME_DIR/CHANGELOG.md" ;;
      binary) head -c 65536 /dev/urandom > "$HOME_DIR/CHANGELOG.md" ;;
      short) printf '# Changelog\n\n## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n' > "$HOME_DIR/CHANGELOG.md" ;;
    esac
    hook '{"session_id":"test-session"}'
    silent_success
    one_diagnostic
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
  check "--help lists hook-idle" grep -q hook-idle "$OUT"
  "$VESK" > "$OUT" 2> "$ERR"; RC=$?
  check "no command refused" test "$RC" -ne 0
  # The hook succeeds whatever its command line.
  scene 1.10.10
  printf '{}' | QOR_HOME="$HOME_DIR" "$VESK" hook-idle --unknown extra > "$OUT" 2> "$ERR"; RC=$?
  silent_success
}

declare -F "case_$CASE" > /dev/null || { echo "unknown case: $CASE" >&2; exit 2; }
"case_$CASE"
echo "ok [$CASE]: $CHECKS checks"
