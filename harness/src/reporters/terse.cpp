#include "terse.hpp"

#include <fmt/format.h>

#include "sections.hpp"

namespace harness::runner {

void TerseReporter::run_started(const RunStart& start) {
    total_ = start.test_count;
    write_run_start(out_, start);
}

void TerseReporter::test_started(const TestDesc& /*test*/) {}

void TerseReporter::end_line() {
    if (column_ > 0) {
        out_ << '\n';
        column_ = 0;
    }
}

void TerseReporter::test_timeout(const TestDesc& test) {
    end_line();
    write_timeout(out_, test);
}

void TerseReporter::test_finished(const TestOutcome& outcome) {
    ++done_;
    switch (outcome.result) {
        case TestResult::Ok:
            write_colored(out_, ".", Color::Green, style_.color);
            ++column_;
            if (style_.show_output) {
                successes_.push_back(outcome);
            }
            break;
        case TestResult::Ignored:
            write_colored(out_, "i", Color::Yellow, style_.color);
            ++column_;
            break;
        case TestResult::Failed:
        case TestResult::TimeFailed:
            end_line();
            out_ << outcome.desc->name << " --- ";
            write_result_word(out_, outcome, style_.color);
            out_ << '\n';
            failures_.push_back(outcome);
            break;
    }
    if (column_ == LINE_WIDTH) {
        out_ << fmt::format(" {}/{}\n", done_, total_);
        column_ = 0;
    }
}

void TerseReporter::run_finished(const RunSummary& summary) {
    end_line();
    write_section(out_, "successes", successes_);
    write_section(out_, "failures", failures_);
    write_summary(out_, summary, style_.color);
}

}  // namespace harness::runner
