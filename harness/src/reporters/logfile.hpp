#pragma once
// The --logfile log: one line per result, "ok {name}", "failed {name}" or "ignored {name}",
// and "not-run {name}" for a test that never started.

#include "reporter_base.hpp"

namespace harness::detail {

class LogfileReporter final : public ReporterBase {
  public:
    using ReporterBase::ReporterBase;

    void test_finished(const TestOutcome& outcome) override;
    void test_not_run(const TestDesc& test) override;
};

}  // namespace harness::detail
