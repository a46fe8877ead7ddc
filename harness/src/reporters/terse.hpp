#pragma once
// One character per result, a line per failed test, then failures and summary.

#include <cstddef>
#include <ostream>
#include <vector>

#include "reporter.hpp"

namespace harness::runner {

class TerseReporter final : public Reporter {
  public:
    // Result characters on one line before the progress count ends it.
    static constexpr std::size_t LINE_WIDTH = 87;

    TerseReporter(std::ostream& out, ReportStyle style) : out_(out), style_(style) {}

    void run_started(const RunStart& start) override;
    void test_started(const TestDesc& test) override;
    void test_timeout(const TestDesc& test) override;
    void test_finished(const TestOutcome& outcome) override;
    void run_finished(const RunSummary& summary) override;

  private:
    void end_line();

    std::ostream& out_;
    ReportStyle style_;
    std::size_t total_ = 0;
    std::size_t done_ = 0;
    std::size_t column_ = 0;
    std::vector<TestOutcome> failures_;
    std::vector<TestOutcome> successes_;
};

}  // namespace harness::runner
