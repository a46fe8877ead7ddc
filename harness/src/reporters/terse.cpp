/*
 * Prints one character per passed or ignored test and a whole line per failed one. column_ counts
 * the characters on the open line, and whatever needs a line of its own calls end_line() first.
 */
#include "terse.hpp"

#include <fmt/format.h>

namespace harness::detail {

void TerseReporter::run_started(const RunStart& start) {
    total_ = start.test_count;
    write_run_start(out(), start);
}

void TerseReporter::end_line() {
    // At column 0 the line has already ended, and another newline would leave an empty one.
    if (column_ > 0) {
        out() << '\n';
        column_ = 0;
    }
}

void TerseReporter::test_running_long(const TestDesc& test, std::chrono::milliseconds running_for) {
    end_line();
    write_running_long(out(), test, running_for);
}

void TerseReporter::test_finished(const TestOutcome& outcome) {
    ++done_;
    switch (outcome.result) {
        case TestResult::Ok:
            write_colored(out(), ".", Color::Green, style().color);
            ++column_;
            break;
        case TestResult::Ignored:
            write_colored(out(), "i", Color::Yellow, style().color);
            ++column_;
            break;
        case TestResult::Failed:
        case TestResult::TimeFailed:
            end_line();
            out() << outcome.desc->name << " --- ";
            write_result_word(out(), outcome, style().color);
            out() << '\n';
            break;
    }
    closing_.keep(outcome);
    // column_ grows by at most one per call, so the equality cannot be jumped over. done_ includes
    // failed tests: 1 failure and then 87 passes out of 200 print " 88/200".
    if (column_ == LINE_WIDTH) {
        out() << fmt::format(" {}/{}\n", done_, total_);
        column_ = 0;
    }
}

void TerseReporter::run_finished(const RunSummary& summary) {
    end_line();
    closing_.write(out(), summary);
}

}  // namespace harness::detail
