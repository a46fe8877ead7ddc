#!/usr/bin/env bash
# Checks that the entry points (scripts/gates, scripts/test, scripts/run) fail when one of
# their steps fails, whoever calls them. Each case runs a copy of the scripts in a scratch
# repository with stand-ins for the tools on PATH: every stand-in logs its call, and the one
# the case names fails with status 3.
#   entry_points.sh --list     print the case names
#   entry_points.sh CASE       run one case (exit status 0: it held)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

# name | command run in the scratch repository | the call that fails (a glob; empty: none) |
# expected status | a call that must not follow the failure (a glob; with no failure: that
# must not happen at all) | calls that must happen
# (globs, `;` between) | text stderr must hold
cases=(
  "gates_asan_build_fails|scripts/gates asan|cmake --build *build/asan*|1|ctest *||gate asan: FAILED"
  "gates_tsan_build_fails|scripts/gates tsan|cmake --build *build/tsan*|1|ctest *||gate tsan: FAILED"
  "gates_fuzz_build_fails|scripts/gates fuzz|cmake --build *build/fuzz*|1|ctest *||gate fuzz: FAILED"
  "gates_asan_configure_fails|scripts/gates asan|cmake --preset asan*|1|cmake --build *||gate asan: FAILED"
  "gates_asan_tests_fail|scripts/gates asan|ctest --preset asan|1|||gate asan: FAILED"
  "gates_format_listing_fails|scripts/gates format|git *|1|clang-format *||gate format: FAILED"
  "gates_tidy_listing_fails|scripts/gates tidy|git *|1|run-clang-tidy *||gate tidy: FAILED"
  "gates_one_of_several_fails|scripts/gates asan tsan|cmake --build *build/asan*|1||ctest --preset tsan|failed gates: asan"
  "gates_all_pass|scripts/gates||0||clang-format *;run-clang-tidy *;ctest --preset asan;ctest --preset tsan;ctest --preset fuzz|gate fuzz: passed"
  "test_build_fails|scripts/test --no-gates|cmake --build *|3|ctest *||"
  "test_tests_fail|scripts/test|ctest --preset dev|3|clang-format *||"
  "test_fast_skips_the_gates|scripts/test --fast||0|clang-format *|ctest --preset fast|"
  "run_build_fails|scripts/run --list|cmake --build *|3|version_changelog *||"
  "run_installs_what_is_missing|scripts/run --list||0||apt-get install -y -qq --no-install-recommends qor-no-such-package;version_changelog --list|"
  "run_install_fails|scripts/run --list|apt-get install *|3|cmake *||"
)

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Writes the scratch repository: the scripts and the package list, a stand-in for every tool
# the scripts call, and a stand-in test program where scripts/run looks for it.
make_scratch() {
  local scratch=$1 tool
  mkdir -p "$scratch/repo/scripts" "$scratch/repo/deps" "$scratch/repo/build/dev/bin" "$scratch/bin"
  cp "$repo/scripts/gates" "$repo/scripts/test" "$repo/scripts/run" "$repo/scripts/setup.sh" \
    "$scratch/repo/scripts/"
  # Two packages every Debian system has, and one that none has: the set-up must install
  # that one alone.
  printf '%s\n' '# packages' bash coreutils '' qor-no-such-package > "$scratch/repo/deps/debian-packages.txt"
  cat > "$scratch/bin/stand-in" << 'EOF'
#!/usr/bin/env bash
call="$(basename "$0") $*"
echo "$call" >> "$STAND_IN_LOG"
# An empty pattern matches no call.
if [ -n "$STAND_IN_FAIL" ]; then
  # shellcheck disable=SC2254 # the pattern is a glob on purpose
  case $call in $STAND_IN_FAIL) exit 3 ;; esac
fi
case $(basename "$0") in
  git) echo src/tool.cpp ;;
  id) echo 0 ;; # root, so that the set-up installs what is missing
esac
exit 0
EOF
  chmod +x "$scratch/bin/stand-in"
  for tool in cmake ctest git clang-format run-clang-tidy apt-get id; do
    ln -s stand-in "$scratch/bin/$tool"
  done
  ln -s ../../../../bin/stand-in "$scratch/repo/build/dev/bin/version_changelog"
}

scratch=""
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT

# Whether a line of $1 matches the glob $2.
any_call() {
  local call
  while IFS= read -r call; do
    # shellcheck disable=SC2254 # the pattern is a glob on purpose
    case $call in $2) return 0 ;; esac
  done <<< "$1"
  return 1
}

run_case() {
  local name command failing status forbidden required needle
  IFS='|' read -r name command failing status forbidden required needle <<< "$1"
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/entry-points.XXXXXX")
  make_scratch "$scratch"

  local log=$scratch/calls.log got=0
  : > "$log"
  # shellcheck disable=SC2086 # the command is split into words on purpose
  (cd "$scratch/repo" && PATH="$scratch/bin:$PATH" STAND_IN_LOG=$log STAND_IN_FAIL=$failing \
    $command) 2> "$scratch/stderr" > /dev/null || got=$?

  local calls stderr
  calls=$(cat "$log")
  stderr=$(cat "$scratch/stderr")
  local seen=$'\n'"calls:"$'\n'"$calls"$'\n'"stderr:"$'\n'"$stderr"
  [ "$got" -eq "$status" ] || fail "$command: expected exit status $status, got $got$seen"
  # The calls after the first failing one; all of them when none fails.
  local after=$calls
  if [ -n "$failing" ]; then
    any_call "$calls" "$failing" || fail "$command never made the call meant to fail ($failing)$seen"
    local call failed=0
    after=""
    while IFS= read -r call; do
      if [ "$failed" -eq 1 ]; then after+=$call$'\n'; fi
      any_call "$call" "$failing" && failed=1
    done <<< "$calls"
  fi
  [ -z "$forbidden" ] || ! any_call "$after" "$forbidden" ||
    fail "$command went on to '$forbidden'${failing:+ after '$failing' failed}$seen"
  local pattern
  IFS=';' read -r -a required <<< "$required"
  for pattern in "${required[@]}"; do
    any_call "$calls" "$pattern" || fail "$command never called '$pattern'$seen"
  done
  [[ $stderr == *"$needle"* ]] || fail "$command: stderr does not say '$needle'$seen"
  echo "$name: ok"
}

[ $# -eq 1 ] || { echo "usage: $0 --list | CASE" >&2; exit 2; }
for row in "${cases[@]}"; do
  if [ "$1" = --list ]; then
    echo "${row%%|*}"
  elif [ "$1" = "${row%%|*}" ]; then
    run_case "$row"
    exit 0
  fi
done
[ "$1" = --list ] || { echo "unknown case: $1" >&2; exit 2; }
