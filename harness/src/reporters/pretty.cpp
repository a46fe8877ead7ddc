/*
 * Prints one line per test and hands each outcome to closing_, which writes the rest when the run
 * finishes. The concurrency seen in run_started decides whether a test's name is printed at its
 * start or together with its result.
 */
#include "pretty.hpp"

namespace harness::detail {

void PrettyReporter::run_started(const RunStart& start) {
    one_at_a_time_ = start.concurrency == 1;
    write_run_start(out(), start);
}

void PrettyReporter::test_started(const TestDesc& test) {
    // One at a time, the name stands on the console while the test runs.
    if (one_at_a_time_) {
        out() << "test " << test.name << " ... ";
    }
}

void PrettyReporter::test_running_long(const TestDesc& test,
                                       std::chrono::milliseconds running_for) {
    write_running_long(out(), test, running_for);
}

void PrettyReporter::test_finished(const TestOutcome& outcome) {
    // With several tests at once, names printed early would run into each other's lines, so the
    // whole line is written here.
    if (!one_at_a_time_) {
        out() << "test " << outcome.desc->name << " ... ";
    }
    write_result_word(out(), outcome, style().color);
    if (style().report_time && outcome.result != TestResult::Ignored) {
        write_time(out(), outcome, style().color);
    }
    out() << '\n';
    closing_.keep(outcome);
}

void PrettyReporter::run_finished(const RunSummary& summary) {
    closing_.write(out(), summary);
}

}  // namespace harness::detail
