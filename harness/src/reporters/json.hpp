#pragma once
// One JSON object per line and event, or per listed test (experimental).

#include "reporter_base.hpp"

namespace harness::detail {

class JsonReporter final : public ReporterBase {
  public:
    using ReporterBase::ReporterBase;

    // One object per test: name, kind, source position, ignored, no_run.
    void tests_listed(const std::vector<const TestDesc*>& tests) override;
    void run_started(const RunStart& start) override;
    void test_started(const TestDesc& test) override;
    void test_running_long(const TestDesc& test, std::chrono::milliseconds running_for) override;
    void test_finished(const TestOutcome& outcome) override;
    void test_not_run(const TestDesc& test) override;
    void run_finished(const RunSummary& summary) override;
};

}  // namespace harness::detail
