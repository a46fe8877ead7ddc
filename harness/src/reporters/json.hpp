#pragma once
// One JSON object per line and event (experimental).

#include "reporter_base.hpp"

namespace harness::detail {

class JsonReporter final : public ReporterBase {
  public:
    using ReporterBase::ReporterBase;

    void run_started(const RunStart& start) override;
    void test_started(const TestDesc& test) override;
    void test_running_long(const TestDesc& test, std::chrono::milliseconds running_for) override;
    void test_finished(const TestOutcome& outcome) override;
    void test_not_run(const TestDesc& test) override;
    void run_finished(const RunSummary& summary) override;
};

}  // namespace harness::detail
