#include "pretty.hpp"

#include "sections.hpp"

namespace harness::runner {

void PrettyReporter::run_started(const RunStart& start) {
    one_at_a_time_ = start.concurrency == 1;
    write_run_start(out_, start);
}

void PrettyReporter::test_started(const TestDesc& test) {
    // One at a time, the name stands on the console while the test runs.
    if (one_at_a_time_) {
        out_ << "test " << test.name << " ... ";
    }
}

void PrettyReporter::test_timeout(const TestDesc& test) {
    write_timeout(out_, test);
}

void PrettyReporter::test_finished(const TestOutcome& outcome) {
    if (!one_at_a_time_) {
        out_ << "test " << outcome.desc->name << " ... ";
    }
    write_result_word(out_, outcome, style_.color);
    if (style_.report_time && outcome.result != TestResult::Ignored) {
        write_time(out_, outcome, style_.color);
    }
    out_ << '\n';
    if (outcome.result == TestResult::Failed || outcome.result == TestResult::TimeFailed) {
        failures_.push_back(outcome);
    } else if (outcome.result == TestResult::Ok && style_.show_output) {
        successes_.push_back(outcome);
    }
}

void PrettyReporter::run_finished(const RunSummary& summary) {
    write_section(out_, "successes", successes_);
    write_section(out_, "failures", failures_);
    write_summary(out_, summary, style_.color);
}

}  // namespace harness::runner
