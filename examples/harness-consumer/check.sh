#!/usr/bin/env bash
# Builds this example project against the harness the way an outside project would, with
# a strict project's flags (every warning, as an error), runs its tests through CTest, and
# checks that it got the harness and nothing else of the repository: no other program, no
# other test, nothing installed, none of the repository's other requirements.
#   check.sh --list                                    print the cases, <way>.<compiler>
#   check.sh REPOSITORY BUILD_DIR GXX CLANGXX CASE     run one case (exit status 0: it held)
# The ways:
#   installed          find_package(QorHarness) of the harness installed from BUILD_DIR
#   add_subdirectory   add_subdirectory(REPOSITORY/harness)
#   fetch_content      FetchContent of REPOSITORY by git at its HEAD commit: what a project
#                      pinning that commit gets (uncommitted changes are not in it)
set -euo pipefail

ways=(installed add_subdirectory fetch_content)
compilers=(gcc clang)
usage() {
  echo "usage: $0 --list | REPOSITORY BUILD_DIR GXX CLANGXX <way>.<compiler>" >&2
  exit 2
}

if [ "${1:-}" = --list ]; then
  for way in "${ways[@]}"; do
    for compiler in "${compilers[@]}"; do echo "$way.$compiler"; done
  done
  exit 0
fi
[ $# -eq 5 ] || usage
repo=$1 from=$2 gxx=$3 clangxx=$4 case=$5
way=${case%.*}
case ${case#*.} in
  gcc) cxx=$gxx ;;
  clang) cxx=$clangxx ;;
  *) usage ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/harness-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$case: $*" >&2
  exit 1
}

# The targets the project links besides its own: the harness when built from source.
harness_targets=(qor_harness)
case $way in
  installed)
    cmake --install "$from" --component harness --prefix "$work/prefix" > "$work/install.log"
    configure=(-DCMAKE_PREFIX_PATH="$work/prefix")
    harness_targets=() ;;
  add_subdirectory)
    configure=(-DQOR_HARNESS_SOURCE_DIR="$repo/harness") ;;
  fetch_content)
    commit=$(git -C "$repo" rev-parse HEAD) || fail "$repo is not a git checkout to fetch from"
    configure=(-DQOR_HARNESS_GIT_REPOSITORY="$repo" -DQOR_HARNESS_GIT_TAG="$commit") ;;
  *) usage ;;
esac

build=$work/build
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  "${configure[@]}"

# What the project got of the repository, known once it is configured.
# Every target that links something, from the link rules Ninja was given
# (<LANG>_<KIND>_LINKER__<target>_<config>).
linked=$(ninja -C "$build" -t rules | sed -n -E 's/^[A-Z]+_[A-Z_]+_LINKER__(.+)_[A-Za-z]*$/\1/p' |
  sort | tr '\n' ' ')
expected=$(printf '%s\n' shopping shopping_tests "${harness_targets[@]}" | sort | tr '\n' ' ')
[ "$linked" = "$expected" ] || fail "the project builds '$linked', expected '$expected'"

others=$(ctest --test-dir "$build" -N | sed -n -E 's/^ *Test +#[0-9]+: //p' |
  grep -v '^shopping_tests\.' || true)
[ -z "$others" ] || fail "tests that are not the project's own:"$'\n'"$others"

required=$(grep -E '^(SQLite3|Python3?|HARNESS_PYTHON3|VESK)[A-Za-z0-9_]*:' "$build/CMakeCache.txt" || true)
[ -z "$required" ] || fail "the repository's other requirements were looked up:"$'\n'"$required"

cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error

cmake --install "$build" --prefix "$work/installed" > "$work/consumer-install.log"
installed=$(find "$work/installed" -type f 2> /dev/null || true)
[ -z "$installed" ] || fail "the project's install, which has no rules of its own, installs:"$'\n'"$installed"

echo "$case: ok"
