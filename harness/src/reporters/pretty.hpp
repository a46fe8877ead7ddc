/*
 * Each result is used twice: test_finished prints its line at once and stores the outcome in
 * closing_, and run_finished lets closing_ print what it has stored.
 */
#pragma once
// The default format: one line per test, then the failures and the summary.

#include "console.hpp"
#include "reporter_base.hpp"

namespace harness::detail {

class PrettyReporter final : public ReporterBase {
  public:
    PrettyReporter(std::ostream& out, ReportStyle style)
        : ReporterBase(out, style), closing_(style) {}

    void run_started(const RunStart& start) override;
    void test_started(const TestDesc& test) override;
    void test_running_long(const TestDesc& test, std::chrono::milliseconds running_for) override;
    void test_finished(const TestOutcome& outcome) override;
    // Prints nothing now; the test only turns up in what closing_ writes.
    void test_not_run(const TestDesc& test) override { closing_.keep_not_run(test); }
    void run_finished(const RunSummary& summary) override;

  private:
    // Set by run_started; test_started and test_finished must both go by it, or the name would
    // appear twice or not at all.
    bool one_at_a_time_ = false;
    ClosingSections closing_;
};

}  // namespace harness::detail
