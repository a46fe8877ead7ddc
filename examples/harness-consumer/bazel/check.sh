#!/usr/bin/env bash
# Runs the example project's tests under Bazel (Debian's bazel-bootstrap 4.2) offline, and
# checks what the harness promises Bazel:
#   - //:shopping_tests, a cc_test in three shards, passes, every test of the program ran
#     in exactly one shard, and each shard's XML report is a valid JUnit document;
#   - a program whose test ends the process with _exit(0) leaves the file that
#     TEST_PREMATURE_EXIT_FILE names, holding the test's name, and fails its target when
#     run through harness_cc_test (Bazel 4.2 itself passes a plain cc_test then).
# Bazel keeps its server and outputs under OUTPUT_ROOT (its --output_user_root), and its
# server is shut down at the end.
#   check.sh OUTPUT_ROOT        (BAZEL names the program when it is not `bazel` on PATH)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUTPUT_ROOT" >&2; exit 2; }
workspace=$(cd "$(dirname "$0")/.." && pwd)
root=$1
mkdir -p "$root"
fail() {
  echo "bazel check: $*" >&2
  exit 1
}
bazel() { command "${BAZEL:-bazel}" --output_user_root="$root" "$@"; }
trap 'bazel shutdown > /dev/null 2>&1 || true' EXIT
cd "$workspace"
# Actions run unsandboxed: the sandbox adds nothing to these checks, and its tool writes
# pages of diagnostics on some hosts.
run=(--spawn_strategy=local --test_output=errors --noshow_progress)

bazel test "${run[@]}" //:shopping_tests || fail "//:shopping_tests did not pass"
testlogs=$(bazel info bazel-testlogs 2> /dev/null)
bin=$(bazel info bazel-bin 2> /dev/null)

listed=$("$bin/shopping_tests" --list | sed -n 's/: test$//p' | sort)
[ -n "$listed" ] || fail "shopping_tests lists no test"
ran=""
for shard in 1 2 3; do
  xml=$testlogs/shopping_tests/shard_${shard}_of_3/test.xml
  xmllint --noout "$xml" || fail "shard $shard: $xml is not a valid XML document"
  names=$(xmllint --xpath '//testcase/@name' "$xml" 2> /dev/null |
    sed -e 's/ *name="\([^"]*\)"/\1\n/g' | sed '/^$/d' || true)
  [ -n "$names" ] || fail "shard $shard ran no test"
  ran+="$names"$'\n'
done
ran=$(printf '%s' "$ran" | sed '/^$/d' | sort)
twice=$(printf '%s\n' "$ran" | uniq -d)
[ -z "$twice" ] || fail "tests that ran in more than one shard: $twice"
[ "$ran" = "$listed" ] ||
  fail "the shards ran"$'\n'"$ran"$'\n'"and the program lists"$'\n'"$listed"

# Bazel 4.2 passes a plain cc_test that exited early; the harness's file says what happened.
status=0
bazel test "${run[@]}" //bazel/premature_exit:quiet_exit_cc_test > /dev/null 2>&1 || status=$?
marker=$testlogs/bazel/premature_exit/quiet_exit_cc_test/test.exited_prematurely
[ "$(cat "$marker" 2> /dev/null)" = "ends_the_process_quietly" ] ||
  fail "no $marker naming the running test after a premature exit"
echo "bazel check: a plain cc_test that exited early: bazel status $status (0: passed), marker left"

status=0
bazel test "${run[@]}" //bazel/premature_exit:quiet_exit_test || status=$?
[ "$status" -eq 3 ] || fail "harness_cc_test: a premature exit gave bazel status $status, not 3 (a failed test)"
log=$testlogs/bazel/premature_exit/quiet_exit_test/test.log
grep -q "error: the run did not finish (status 0); test(s) running at its end: ends_the_process_quietly" "$log" ||
  fail "harness_cc_test: $log does not say that the run did not finish"
xmllint --noout "$testlogs/bazel/premature_exit/quiet_exit_test/test.xml" ||
  fail "harness_cc_test: the XML report of the failed target is not valid"
echo "bazel check: ok"
