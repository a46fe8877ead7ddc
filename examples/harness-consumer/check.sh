#!/usr/bin/env bash
# Builds this example project against the harness the way an outside project would,
# and runs its tests through CTest.
#   check.sh installed <build dir of the repository> <C++ compiler>
#       installs the harness from that build into a temporary prefix, then uses
#       find_package(QorHarness)
#   check.sh add_subdirectory <harness source folder> <C++ compiler>
set -euo pipefail

mode=$1 from=$2 cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/harness-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

case $mode in
  installed)
    cmake --install "$from" --component harness --prefix "$work/prefix" > "$work/install.log"
    configure=(-DCMAKE_PREFIX_PATH="$work/prefix") ;;
  add_subdirectory)
    configure=(-DQOR_HARNESS_SOURCE_DIR="$from") ;;
  *)
    echo "usage: $0 installed|add_subdirectory <from> <C++ compiler>" >&2
    exit 2 ;;
esac

cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" "${configure[@]}"
cmake --build "$work/build"
ctest --test-dir "$work/build" --output-on-failure --no-tests=error
