#pragma once
// One JSON object per line and event (experimental).

#include <ostream>

#include "reporter.hpp"

namespace harness::runner {

class JsonReporter final : public Reporter {
  public:
    JsonReporter(std::ostream& out, ReportStyle style) : out_(out), style_(style) {}

    void run_started(const RunStart& start) override;
    void test_started(const TestDesc& test) override;
    void test_timeout(const TestDesc& test) override;
    void test_finished(const TestOutcome& outcome) override;
    void run_finished(const RunSummary& summary) override;

  private:
    std::ostream& out_;
    ReportStyle style_;
};

}  // namespace harness::runner
