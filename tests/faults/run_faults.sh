#!/usr/bin/env bash
# Shows that the scenarios catch faults: the real vesk must pass every scenario, and
# each faulty tool of this folder must make its scenario fail with its message.
#
# usage: run_faults.sh <version_changelog program> <real vesk> [real | <fault>]
#        run_faults.sh --list
# With a third argument only the real tool, or only that fault, is checked; CTest
# runs one check per name that --list prints. Run from the repository root (the
# scenarios read their reference text there).
set -uo pipefail

faults_dir=$(cd "$(dirname "$0")" && pwd)

# fault | scenario that must catch it | text its failure report must hold
read -r -d '' CASES <<'TABLE'
transport_reverted_to_stdout|single_step_mismatch_emits_block|Stop hook must produce no stdout (transport changed to spool, hotfix-260517-6om); got: <qor-version-changelog>
transport_reverted_to_stdout|stop_hook_produces_no_stdout_on_mismatch|Stop hook must produce empty stdout on mismatch (hotfix-260517-6om transport); got: <qor-version-changelog>
conceals_the_report|stop_hook_produces_no_stdout_on_mismatch|Stop hook must produce empty stdout on mismatch (hotfix-260517-6om transport); got: \x1b[8m
transport_reverted_to_stdout|vesk_message_lands_on_self_perch_spool|/veskery/test-vesk/spool.db (transport regression — hotfix-260517-6om)
step_count_off_by_one|multi_step_mismatch_emits_block_with_step_count|expected step_count=5; got: 
step_count_not_floored|step_count_floors_to_one_when_changelog_missing_new_entry|step_count must floor to 1 (defect 1); got: 
sentinel_not_advanced|single_step_mismatch_emits_block|sentinel must be rewritten to NEW version; got: {"version":"1.10.9"}
sentinel_not_advanced|first_install_silent_writes_sentinel|sentinel must be created; perch dir exists? stderr=
first_sight_as_zero|first_install_silent_writes_sentinel|assertion `left == right` failed: first-install must not enqueue version-change rows
first_sight_as_zero|malformed_sentinel_treated_as_first_install|assertion `left == right` failed: malformed sentinel must not enqueue a version-change row
first_install_announced_spool_locked|first_install_silent_writes_sentinel|left: unreadable: TimedOut: query
first_install_announced_spool_locked|malformed_sentinel_treated_as_first_install|left: unreadable: TimedOut: query
rewrites_sentinel_every_run|sentinel_equal_no_emit|assertion `left == right` failed: sentinel must be unchanged
rewrites_sentinel_every_run|no_perch_skips_emission|assertion `left == right` failed: sentinel must be unchanged when perch absent
hides_a_row_in_an_unreadable_veskery|no_perch_skips_emission|no-perch case must not create any version-change spool row (found one at 
ignores_stop_hook_active|stop_hook_active_skips_emission|assertion `left == right` failed: stop_hook_active must short-circuit before spool enqueue (Pitfall 4)
ignores_echo_commune_guard|vesk_echo_commune_guard_skips_emission|assertion `left == right` failed: guard must skip spool enqueue
init_signoff_envelope|vesk_message_lands_on_self_perch_spool|version-change body must not match INIT_SIGNOFF envelope shape: <EVENT TYPE="INIT_SIGNOFF">
spawns_echo_commune|echo_commune_does_not_spawn_when_version_block_fires|/veskery/test-live-psyche/.more-done — version-block emission should have early-returned BEFORE spawn_echo_commune_if_live (REVIEW-FIX #2 broken)
marks_live_perch_done|echo_commune_does_not_spawn_when_version_block_fires|/veskery/test-live/.more-done — early-return on Emitted is broken
hides_the_echo_commune_marker|echo_commune_does_not_spawn_when_version_block_fires|/veskery/test-live-psyche/.more-done — version-block emission should have early-returned BEFORE spawn_echo_commune_if_live (REVIEW-FIX #2 broken)
unfilled_old_date|block_reason_matches_reference_invariants|reason contains unsubstituted placeholder {old_date} — formatting template regression
version_remind_optional_arg|version_remind_missing_arg_exits_nonzero|missing <version> positional must make the command-line parser exit non-zero; got: exit status: 0
version_remind_exits_2|version_remind_non_semver_exits_1|assertion `left == right` failed: non-semver arg must exit 1; stderr=
version_remind_writes_before_validating|version_remind_non_semver_exits_1|sentinel must not be written on validation failure
poisons_the_spool_schema|single_step_mismatch_emits_block|unreadable: InvalidData: query
poisons_the_spool_schema|single_step_mismatch_emits_block|malformed database schema (\x1b]0;OWNED\x07\x1b[2J)
version_remind_writes_garbled_before_validating|version_remind_non_semver_exits_1|unreadable: InvalidData: 
killed_by_signal|version_remind_non_semver_exits_1|left: no exit code (signal: 9 (SIGKILL))
killed_by_signal|sentinel_equal_no_emit|note: the tool did not exit: it was killed by signal 9 (SIGKILL)
broken_tool_in_working_dir|single_step_mismatch_emits_block|exit non-zero: exit status: 3
version_remind_pretty_sentinel|version_remind_rollback_round_trip|sentinel rolled back to 1.10.9; got: {"version": "1.10.9"}
TABLE

# How the program is pointed at a faulty tool, where not by QOR_BIN_EXE_vesk=<its path>.
declare -A LAUNCH=(
    # QOR_BIN_EXE_vesk=vesk, the faulty tool as ./vesk, a good vesk first on PATH.
    [broken_tool_in_working_dir]=by_name_in_working_dir
)

# Every check: the real tool, each fault of the table, and each faulty tool of this
# folder (one without a row fails its check, so it cannot go unnoticed).
list_checks() {
    echo real
    {
        cut -d'|' -f1 <<< "$CASES"
        for tool in "$faults_dir"/*.sh; do
            case ${tool##*/} in lib.sh | run_faults.sh) ;; *) basename "$tool" .sh ;; esac
        done
    } | awk 'NF && !seen[$0]++'
}

if [ "${1:-}" = --list ] && [ $# -eq 1 ]; then
    list_checks
    exit 0
fi
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 <version_changelog program> <real vesk> [real | <fault>]" >&2
    echo "       $0 --list" >&2
    exit 2
fi
# Absolute: one launch runs the program from a directory of its own.
program=$(realpath "$1")
real_vesk=$(realpath "$2")
only=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$only" ] && [ "$only" != real ]; then
    if [ ! -f "$faults_dir/$only.sh" ]; then
        echo "no faulty tool $faults_dir/$only.sh" >&2
        exit 2
    fi
    CASES=$(awk -F'|' -v f="$only" '$1 == f' <<< "$CASES")
    if [ -z "$CASES" ]; then
        echo "the faulty tool $only has no row in the table of cases" >&2
        exit 1
    fi
fi

failures=0
problem() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs the whole program against `vesk_path`; the report goes to `report_file`.
run_program() {
    local vesk_path=$1 report_file=$2
    VESK_REAL=$real_vesk QOR_BIN_EXE_vesk=$vesk_path "$program" > "$report_file" 2>&1
}

# Runs the whole program from a directory of its own that holds the faulty tool as
# ./vesk, with QOR_BIN_EXE_vesk=vesk and a good vesk first on PATH.
run_program_by_name_in_working_dir() {
    local fault=$1 report_file=$2 dir
    dir=$(mktemp -d "$work/$fault.XXXXXX")
    mkdir "$dir/cwd" "$dir/path"
    printf '#!/bin/sh\nexec %q "$@"\n' "$faults_dir/$fault.sh" > "$dir/cwd/vesk"
    ln -s "$real_vesk" "$dir/path/vesk"
    chmod +x "$dir/cwd/vesk"
    (cd "$dir/cwd" && PATH="$dir/path:$PATH" VESK_REAL=$real_vesk QOR_BIN_EXE_vesk=vesk \
        "$program" > "$report_file" 2>&1)
}

# The number of scenarios, as the program lists them.
scenario_count() {
    "$program" --list | grep -c ': test$'
}

# The captured output of one failed test in a report.
failure_section() {
    awk -v head="---- $2 stdout ----" '
        $0 == head { inside = 1; next }
        inside && (/^---- .* stdout ----$/ || $0 == "failures:") { exit }
        inside { print }
    ' "$1"
}

# Every run has its own sandboxes, so the correct tool and all faulty tools run at once.
if [ -z "$only" ] || [ "$only" = real ]; then
    run_program "$real_vesk" "$work/real.txt" &
    real_pid=$!
fi
if [ "$only" = real ]; then
    CASES=""
fi
declare -A fault_pids=()
while IFS='|' read -r fault _; do
    [ -n "$fault" ] && [ -z "${fault_pids[$fault]:-}" ] || continue
    case ${LAUNCH[$fault]:-} in
        by_name_in_working_dir) run_program_by_name_in_working_dir "$fault" "$work/$fault.txt" & ;;
        *) run_program "$faults_dir/$fault.sh" "$work/$fault.txt" & ;;
    esac
    fault_pids[$fault]=$!
done <<< "$CASES"

# The correct tool passes everything.
if [ -n "${real_pid:-}" ]; then
    wait "$real_pid"
    status=$?
    count=$(scenario_count)
    if [ "$status" -ne 0 ] || [ "${count:-0}" -eq 0 ] ||
        ! grep -q "^test result: ok\. $count passed; 0 failed; " "$work/real.txt"; then
        problem "the real vesk must pass all ${count:-?} scenarios (exit $status)"
        cat "$work/real.txt" >&2
    else
        echo "ok: the real vesk passes all $count scenarios"
    fi
fi

declare -A fault_status=()
for fault in "${!fault_pids[@]}"; do
    wait "${fault_pids[$fault]}"
    fault_status[$fault]=$?
done

checked=0
while IFS='|' read -r fault scenario expected; do
    [ -n "$fault" ] || continue
    report="$work/$fault.txt"
    status=${fault_status[$fault]}
    checked=$((checked + 1))
    if [ "$status" -ne 101 ]; then
        problem "$fault: the program must exit 101, got $status"
        cat "$report" >&2
        continue
    fi
    if ! grep -qxF "    $scenario" "$report"; then
        problem "$fault: $scenario must fail"
        cat "$report" >&2
        continue
    fi
    # Not `grep -q`: leaving early would fail the section's writer by SIGPIPE (pipefail).
    if ! failure_section "$report" "$scenario" | grep -F -- "$expected" > /dev/null; then
        problem "$fault: the failure of $scenario must report: $expected"
        failure_section "$report" "$scenario" >&2
        continue
    fi
    # What the tool wrote reaches the report escaped: no byte that would steer a terminal
    # (C0 controls but tab and line feed, DEL, C1 controls, bidirectional controls).
    if LC_ALL=C grep -naP '[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\xaa-\xae]|\xe2\x81[\xa6-\xa9]' \
        "$report" >&2; then
        problem "$fault: the report holds a terminal control (lines above)"
        continue
    fi
    echo "ok: $fault caught by $scenario"
done <<< "$CASES"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) went wrong" >&2
    exit 1
fi
[ "$checked" -eq 0 ] || echo "all $checked fault checks caught"
