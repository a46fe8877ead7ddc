/*
 * Writes one line per test as its result arrives and stores nothing, so a run cut short only has
 * to add lines for the tests still running.
 */
#include "logfile.hpp"

namespace harness::detail {

void LogfileReporter::test_finished(const TestOutcome& outcome) {
    switch (outcome.result) {
        case TestResult::Ok:
            out() << "ok ";
            break;
        case TestResult::Ignored:
            out() << "ignored ";
            break;
        case TestResult::Failed:
        case TestResult::TimeFailed:
            out() << "failed ";
            break;
    }
    out() << outcome.desc->name << '\n';
}

void LogfileReporter::test_not_run(const TestDesc& test) {
    out() << "not-run " << test.name << '\n';
}

// Writes to the sink passed in, which hides the base's out() stream, piece by piece and without
// formatting.
void LogfileReporter::run_cut_short(const CutShort& end, TextSink& out) {
    end.each_running([&](const CutShortTest& running) {
        out.write("failed ");
        out.write(running.test.name);
        out.write("\n");
    });
}

}  // namespace harness::detail
