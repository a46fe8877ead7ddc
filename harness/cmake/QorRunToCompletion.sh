#!/bin/sh
# How qor_discover_tests runs a test of a harness program for CTest, proving that the
# run finished:
#
#   QorRunToCompletion.sh MARKER SKIP_STATUS PROGRAM [ARGUMENT...]
#
# The program creates MARKER (TEST_PREMATURE_EXIT_FILE) when its run starts, names the
# running tests in it and removes it as its last act; QOR_TEST_SKIP_STATUS asks it to
# end with SKIP_STATUS when every selected test was ignored or skipped, which CTest
# reads as a skip (SKIP_RETURN_CODE): a skip is a status, never a text in the output.
# A marker left behind, or a run that would pass but whose standard output does not end
# with its summary, fails whatever the status: a test that ended the process where no
# handler of the harness sees it (_exit, exec, a signal on a thread of its own) cannot
# pass. After CTest's TIMEOUT (a SIGKILL of the whole process tree) the marker stays,
# naming the tests that were running, and so does the program's standard output so far
# (MARKER.out), which is otherwise passed on as it comes and removed at the end.
marker=$1
skip_status=$2
shift 2
# Shell built-ins wherever they do: each program this script starts costs every test.
output=$marker.out
status_file=$marker.status
if [ -e "$marker" ]; then
    rm -f -- "$marker" || exit 1  # left by a run that was killed
fi
: >"$status_file" || exit 1  # the folder is made when the tests are listed

{
    TEST_PREMATURE_EXIT_FILE=$marker QOR_TEST_SKIP_STATUS=$skip_status "$@"
    echo "$?" >"$status_file"
} | tee -- "$output"
status=
read -r status <"$status_file"
trap 'rm -f -- "$output" "$status_file"' EXIT
# tee died before the program could say: the pipe's status is all there is.
[ -n "$status" ] || status=1

passing=no
if [ "$status" -eq 0 ] || [ "$status" -eq "$skip_status" ]; then
    passing=yes
fi

if [ -e "$marker" ]; then
    running=
    while IFS= read -r name; do
        running=${running:+$running, }$name
    done <"$marker"
    printf 'error: the run did not finish (status %s); test(s) running at its end: %s\n' \
        "$status" "${running:-none}" >&2
    [ "$passing" = no ] || exit 1
elif [ "$passing" = yes ]; then
    # The last line that is not blank: the summary of the pretty or terse report, the
    # JSON report's suite event, or the end of the JUnit document.
    # shellcheck disable=SC2016 # sed's own $, the last line
    last=$(sed -n -e '/[^[:space:]]/h' -e '${x;p;}' -- "$output")
    case $last in
        'test result: '* | '{"type":"suite","event":"'* | *'</testsuites>') ;;
        *)
            printf 'error: the run ended without its summary (status %s)\n' "$status" >&2
            exit 1
            ;;
    esac
fi

# A status that a signal gave: the same signal ends this shell, so that CTest names it.
if [ "$status" -gt 128 ] && [ "$status" -lt 193 ]; then
    name=$(kill -l "$status" 2>/dev/null)
    if [ -n "$name" ]; then
        # shellcheck disable=SC3045 # dash and bash have it; elsewhere a core may be left
        ulimit -c 0 2>/dev/null
        trap - "$name" 2>/dev/null
        kill -s "$name" "$$"
    fi
fi
exit "$status"
