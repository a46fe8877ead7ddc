#!/bin/sh
# Runs a harness test program (the arguments) as Bazel's test, and fails it when the run
# did not finish: the file TEST_PREMATURE_EXIT_FILE names is left behind (an _exit(), an
# exec, a kill), whatever the status. Then the program's XML report is cut short: it is
# removed, and Bazel writes one that says the target failed.
"$@"
status=$?
if [ -n "${TEST_PREMATURE_EXIT_FILE:-}" ] && [ -e "$TEST_PREMATURE_EXIT_FILE" ]; then
  running=$(sed -e ':a' -e 'N' -e '$!ba' -e 's/\n/, /g' "$TEST_PREMATURE_EXIT_FILE")
  echo "error: the run did not finish (status $status); test(s) running at its end: $running" >&2
  if [ -n "${XML_OUTPUT_FILE:-}" ]; then
    rm -f "$XML_OUTPUT_FILE"
  fi
  exit 1
fi
exit "$status"
