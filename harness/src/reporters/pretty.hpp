#pragma once
// The default format: one line per test, then the failures and the summary.

#include <ostream>
#include <vector>

#include "reporter.hpp"

namespace harness::runner {

class PrettyReporter final : public Reporter {
  public:
    PrettyReporter(std::ostream& out, ReportStyle style) : out_(out), style_(style) {}

    void run_started(const RunStart& start) override;
    void test_started(const TestDesc& test) override;
    void test_timeout(const TestDesc& test) override;
    void test_finished(const TestOutcome& outcome) override;
    void run_finished(const RunSummary& summary) override;

  private:
    std::ostream& out_;
    ReportStyle style_;
    bool one_at_a_time_ = false;
    std::vector<TestOutcome> failures_;
    std::vector<TestOutcome> successes_;
};

}  // namespace harness::runner
