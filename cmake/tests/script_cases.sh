#!/usr/bin/env bash
# Checks qor_add_script_cases() from outside: a scratch project lists its cases with a
# script and runs them with a tool, an imported executable whose file the check lays
# itself, so that "built" and "not built" need no compiler.
#   script_cases.sh --list              print the case names
#   script_cases.sh FUNCTION_FILE CASE  run one case (exit status 0: it held)
set -euo pipefail

cases=(
  not_built_cases_fail_naming_the_target
  a_new_case_is_a_test_after_the_next_build
  a_failing_listing_stops_the_configuration
)

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Writes the scratch project: list.sh prints the cases in $scratch/cases, one a line.
make_project() {
  mkdir -p "$scratch/src"
  cat > "$scratch/src/CMakeLists.txt" << EOF
cmake_minimum_required(VERSION 3.25)
project(script_cases_check NONE)
include(CTest)
include([==[$function_file]==])
add_executable(tool IMPORTED)
set_target_properties(tool PROPERTIES IMPORTED_LOCATION \${CMAKE_BINARY_DIR}/tool)
qor_add_script_cases(PREFIX demo
  LIST_COMMAND bash \${CMAKE_CURRENT_SOURCE_DIR}/list.sh
  RUN_COMMAND \$<TARGET_FILE:tool> --case
  LABELS check TIMEOUT 30)
EOF
  cat > "$scratch/src/list.sh" << EOF
cat '$scratch/cases'
EOF
  printf '%s\n' alpha beta > "$scratch/cases"
}

configure() {
  cmake -S "$scratch/src" -B "$scratch/build" -G Ninja > "$scratch/configure.log" 2>&1
}

# The names `ctest -N` lists, one a line.
listed() {
  ctest --test-dir "$scratch/build" -N | sed -n -E 's/^ *Test +#[0-9]+: //p'
}

# "Builds" the tool: a script that records the arguments it was run with.
lay_tool() {
  printf '#!/bin/sh\necho "$*" >> "%s/runs"\n' "$scratch" > "$scratch/build/tool"
  chmod +x "$scratch/build/tool"
}

not_built_cases_fail_naming_the_target() {
  configure || fail "configuration failed: $(cat "$scratch/configure.log")"
  [ "$(listed)" = $'demo.alpha\ndemo.beta' ] || fail "listed: $(listed)"
  local out status=0
  out=$(ctest --test-dir "$scratch/build" --output-on-failure 2>&1) || status=$?
  [ "$status" -ne 0 ] || fail "the cases passed without their tool: $out"
  local said="tool has not been built, so the tests demo.* cannot run: build it"
  [ "$(grep -c 'has not been built' <<< "$out")" -eq 2 ] || fail "each case must say it: $out"
  [[ $(tr -s ' \n' '  ' <<< "$out") == *"$said (cmake --build $scratch/build --target tool,"* ]] ||
    fail "expected \"$said\" and the command: $out"

  lay_tool
  out=$(ctest --test-dir "$scratch/build" --output-on-failure 2>&1) ||
    fail "the cases failed with their tool: $out"
  [ "$(cat "$scratch/runs")" = $'--case alpha\n--case beta' ] ||
    fail "the tool ran as: $(cat "$scratch/runs")"
}

a_new_case_is_a_test_after_the_next_build() {
  configure || fail "configuration failed: $(cat "$scratch/configure.log")"
  echo gamma >> "$scratch/cases"
  touch "$scratch/src/list.sh" # the script is what a developer edits
  cmake --build "$scratch/build" > "$scratch/build.log" 2>&1 || fail "build: $(cat "$scratch/build.log")"
  [ "$(listed)" = $'demo.alpha\ndemo.beta\ndemo.gamma' ] || fail "listed: $(listed)"
}

a_failing_listing_stops_the_configuration() {
  echo 'exit 3' >> "$scratch/src/list.sh"
  ! configure || fail "the configuration passed a failing listing"
  tr -s ' \n' '  ' < "$scratch/configure.log" |
    grep -q "qor_add_script_cases(demo): \`bash $scratch/src/list.sh\` failed (3)" ||
    fail "the error must name the listing and its status: $(cat "$scratch/configure.log")"
}

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${cases[@]}"
  exit 0
fi
[ $# -eq 2 ] || { echo "usage: $0 --list | FUNCTION_FILE CASE" >&2; exit 2; }
function_file=$1
[[ " ${cases[*]} " == *" $2 "* ]] || { echo "unknown case: $2" >&2; exit 2; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/script-cases.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
make_project
"$2"
echo "$2: ok"
