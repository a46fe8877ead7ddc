#!/usr/bin/env bash
# Fault injection, call by call, on the runs that change the sentinel and the spool.
#   faults.sh VESK RUN.KIND    e.g. emission.eio
#   faults.sh --list           every RUN.KIND, one per line
# RUN is the run under test:
#   emission  `vesk hook-idle` on a version change (sentinel 1.10.9, installed 1.10.10);
#   recovery  `vesk hook-idle` after a run that was killed between its commit and the
#             sentinel's last write (the sentinel holds the pending record);
#   remind    `vesk version-remind 1.10.9` over a sentinel at 1.10.10, retried once.
# KIND is what happens to one call: it fails with EIO or ENOSPC, the process is killed on
# entering it, or (short) a read comes back empty before the end of its file, as FUSE and
# network file systems may return it (vesk_short_reads, built beside vesk, cuts it). One traced run numbers the input and output calls that the tool makes
# from the start of main on; then, for each call N, a fresh home sees a run in which call
# N meets the fault, followed by clean turns. After them the promise must hold: exactly
# one version-change row, the sentinel at the installed version, no temporary file,
# nothing on stdout, and exit 0 from every hook run that was not killed.
set -uo pipefail

RUNS=(emission recovery remind)
KINDS=(eio enospc kill short)
if [ "${1-}" = --list ]; then
  # (version-remind reads nothing)
  for run in "${RUNS[@]}"; do for kind in "${KINDS[@]}"; do
    [ "$run.$kind" = remind.short ] || echo "$run.$kind"
  done; done
  exit 0
fi

VESK=$(realpath "$1")
RUN=${2%%.*}
KIND=${2#*.}
# shellcheck source=perch.sh
. "$(dirname "${BASH_SOURCE[0]}")/perch.sh"
# The calls that may fail: input, output and descriptor calls. Memory and process calls
# are left alone: their failure is the C library's or the sanitizer runtime's to handle.
IO_CALLS='openat|open|read|write|pread64|pwrite64|close|fcntl|flock|fsync|fdatasync|rename|renameat|renameat2|unlink|unlinkat|newfstatat|fstat|lstat|stat|statx|getdents64|ftruncate|mkdir|mkdirat|ioctl|lseek|fchown|fchmod|access|faccessat|readlink|poll'
# A full disk only shows in the calls that take space.
SPACE_CALLS='openat|open|write|pwrite64|fsync|fdatasync|ftruncate|rename|renameat|renameat2|mkdir|mkdirat'
case $KIND in
  eio) ACTION=error=EIO CALLS_OF_KIND=$IO_CALLS ;;
  enospc) ACTION=error=ENOSPC CALLS_OF_KIND=$SPACE_CALLS ;;
  kill) ACTION=signal=SIGKILL CALLS_OF_KIND=$IO_CALLS ;;
  short) ACTION=short CALLS_OF_KIND='read|pread64' ;;
  *) echo "unknown kind: $KIND" >&2; exit 2 ;;
esac
case " ${RUNS[*]} " in *" $RUN "*) ;; *) echo "unknown run: $RUN" >&2; exit 2 ;; esac
command -v strace > /dev/null || { echo "strace is needed (deps/debian-packages.txt)" >&2; exit 1; }

# A memory file system when there is one: the calls are the same, the syncs cost nothing.
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
WORK=$(mktemp -d "$base/vesk-faults.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
HOME_DIR=$WORK/home
PERCH=$HOME_DIR/veskery/test-vesk
SENTINEL=$HOME_DIR/last-seen-version.json
PAYLOAD=$WORK/payload
printf '{"session_id":"test-session"}' > "$PAYLOAD"

unset VESK_ECHO_COMMUNE
export QOR_HOME=$HOME_DIR REZUZI_PLUGIN_ROOT=$HOME_DIR QOR_OVERRIDE_PKG_VERSION=1.10.10

# The leak checker of a sanitizer build cannot work under ptrace; the clean turns keep it.
UNDER_PTRACE_ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

# hook [PROGRAM...]: runs hook-idle, under PROGRAM when given; sets RC.
hook() {
  if [ $# -eq 0 ]; then
    "$VESK" hook-idle < "$PAYLOAD" > "$WORK/out" 2> "$WORK/err"
  else
    ASAN_OPTIONS=$UNDER_PTRACE_ASAN_OPTIONS "$@" "$VESK" hook-idle < "$PAYLOAD" > "$WORK/out" 2> "$WORK/err"
  fi
  RC=$?
}

# remind [PROGRAM...]: runs version-remind 1.10.9, under PROGRAM when given; sets RC.
remind() {
  if [ $# -eq 0 ]; then
    "$VESK" version-remind 1.10.9 < /dev/null > "$WORK/out" 2> "$WORK/err"
  else
    ASAN_OPTIONS=$UNDER_PTRACE_ASAN_OPTIONS "$@" "$VESK" version-remind 1.10.9 \
      < /dev/null > "$WORK/out" 2> "$WORK/err"
  fi
  RC=$?
}

# Version-change rows in the spool; 0 without a spool or without its table.
rows() {
  [ -f "$PERCH/spool.db" ] || { echo 0; return; }
  sqlite3 "$PERCH/spool.db" "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'" 2>/dev/null ||
    { [ -z "$(sqlite3 "$PERCH/spool.db" "SELECT 1 FROM sqlite_master WHERE name = 'messages'" 2>&1)" ] && echo 0; } ||
    echo "unreadable"
}

# The home each faulted run starts from, made once: one perch of the session, the
# changelog and the sentinel of the run under test.
mkdir -p "$WORK/scene"
write_perch "$WORK/scene/veskery/test-vesk" test-vesk listen test-session
printf '# Changelog\n\n## [1.10.10] - 2026-05-16\n\n## [1.10.9] - 2026-05-15\n' > "$WORK/scene/CHANGELOG.md"
case $RUN in
  emission) printf '{"version":"1.10.9"}' > "$WORK/scene/last-seen-version.json" ;;
  remind) printf '{"version":"1.10.10"}' > "$WORK/scene/last-seen-version.json" ;;
  recovery)
    # A real run killed on entering its second rename, the sentinel's last write: the
    # message is committed, the sentinel names it as under way.
    printf '{"version":"1.10.9"}' > "$WORK/scene/last-seen-version.json"
    QOR_HOME=$WORK/scene REZUZI_PLUGIN_ROOT=$WORK/scene \
      hook strace -f -qq -o /dev/null -e trace=rename -e inject=rename:signal=SIGKILL:when=2 2> /dev/null
    if [ "$RC" -ne 137 ] || ! grep -q '"announcing"' "$WORK/scene/last-seen-version.json"; then
      echo "the crash that leaves a committed pending record did not happen (exit $RC)" >&2; exit 1
    fi
    rm -f "$WORK/scene/.last-seen-version.json.tmp" ;;  # left to the sweep's own runs
esac
scene() {
  rm -rf "$HOME_DIR" && cp -a "$WORK/scene" "$HOME_DIR"
}

# The run under test, under PROGRAM when given.
run_under_test() {
  if [ "$RUN" = remind ]; then remind "$@"; else hook "$@"; fi
}

# 1. Number the calls of one clean run.
scene
run_under_test strace -f -qq -o "$WORK/trace"
if [ "$RC" -ne 0 ] || { [ "$RUN" != remind ] && [ "$(rows)" != 1 ]; }; then
  echo "the traced $RUN run did not do its work (exit $RC)" >&2; cat "$WORK/err" >&2; exit 1
fi
# From main's first call (the check of descriptor 0, or the SIGPIPE handler) on; each
# call as NAME and the how-manieth call of that name since the start it is (a dynamic
# loader makes some before main), which strace's when= counts.
SHORT_READS=$(dirname "$VESK")/vesk_short_reads
if [ "$KIND" = short ]; then
  # The tracer counts the reads of the files of the run (the payload and the home): a
  # dynamic loader's reads are not the tool's to bear.
  scene
  run_under_test "$SHORT_READS" -p "$WORK" -n 0 -o "$WORK/count" --
  reads=$(sed -n 's/^calls=\([0-9]*\).*/\1/p' "$WORK/count")
  mapfile -t CALLS < <(seq 1 "$reads" | sed 's/^/read /')
else
mapfile -t CALLS < <(sed -E 's/^[0-9]+ +//' "$WORK/trace" |
  awk -v io="^($CALLS_OF_KIND)\$" '
    /^(fcntl\(0, F_GETFD|rt_sigaction\(SIGPIPE)/ { started = 1 }
    { name = $0; sub(/\(.*/, "", name); ++seen[name] }
    started && name ~ io { print name, seen[name] }')
fi
[ "${#CALLS[@]}" -gt 5 ] || { echo "too few calls numbered: ${#CALLS[@]}" >&2; exit 1; }

# 2. Each call in turn.
failures=0
for call in "${CALLS[@]}"; do
  read -r name nth <<< "$call"
  scene
  # (bash's own note on a killed child goes nowhere)
  if [ "$KIND" = short ]; then
    run_under_test "$SHORT_READS" -p "$WORK" -n "$nth" -b 0 --
  else
    run_under_test strace -f -qq -o /dev/null -e trace="$name" -e inject="$name:$ACTION:when=$nth" 2> /dev/null
  fi
  problems=()
  faulted_rc=$RC
  [ -s "$WORK/out" ] && problems+=("faulted run: stdout not empty")
  if [ "$RUN" = remind ]; then
    # A reminder tells the truth: recorded (0), or not recorded and said so (1).
    recorded=$(cat "$SENTINEL" 2> /dev/null)
    case $faulted_rc in
      0) [ "$recorded" = '{"version":"1.10.9"}' ] || problems+=("faulted reminder: exit 0, sentinel ${recorded:0:200}") ;;
      1) [ "$recorded" = '{"version":"1.10.10"}' ] || problems+=("faulted reminder: exit 1, sentinel ${recorded:0:200}")
         [ -s "$WORK/err" ] || problems+=("faulted reminder: exit 1 without a word") ;;
      137) [ "$KIND" = kill ] || problems+=("faulted reminder: killed") ;;
      *) problems+=("faulted reminder: exit $faulted_rc") ;;
    esac
    if [ "$faulted_rc" -ne 137 ] && [ -n "$(compgen -G "$HOME_DIR/.last-seen-version.json.*")" ]; then
      problems+=("faulted reminder: left its temporary file")
    fi
    mv "$WORK/err" "$WORK/faulted-err"
    remind
    [ "$RC" -eq 0 ] || problems+=("reminder retried: exit $RC")
    cat "$WORK/err" >> "$WORK/faulted-err"
  else
    if [ "$KIND" = kill ]; then
      [ "$faulted_rc" -eq 0 ] || [ "$faulted_rc" -eq 137 ] || problems+=("faulted run: exit $faulted_rc")
    else
      [ "$faulted_rc" -eq 0 ] || problems+=("faulted run: exit $faulted_rc")
    fi
    mv "$WORK/err" "$WORK/faulted-err"
  fi

  hook
  [ "$RC" -eq 0 ] || problems+=("clean turn: exit $RC")
  [ -s "$WORK/out" ] && problems+=("clean turn: stdout not empty")
  count=$(rows)
  [ "$count" = 1 ] || problems+=("$count version-change rows after the clean turn")
  sentinel=$(< "$SENTINEL")
  [ "$sentinel" = '{"version":"1.10.10"}' ] || problems+=("sentinel after the clean turn: ${sentinel:0:200}")
  leftovers=$(compgen -G "$HOME_DIR/.last-seen-version.json.*")
  [ -z "$leftovers" ] || problems+=("temporary file left: $leftovers")

  if [ "${#problems[@]}" -ne 0 ]; then
    failures=$((failures + 1))
    echo "FAIL [$RUN.$KIND] $name #$nth: ${problems[*]}" >&2
    sed 's/^/  faulted run: /' "$WORK/faulted-err" >&2
    sed 's/^/  clean turn:  /' "$WORK/err" >&2
  fi
done

echo "$RUN.$KIND: ${#CALLS[@]} calls, $failures broke the promise"
[ "$failures" -eq 0 ]
