#pragma once
// The --logfile log: one line per result, "ok {name}", "failed {name}" or "ignored {name}".

#include "reporter_base.hpp"

namespace harness::detail {

class LogfileReporter final : public ReporterBase {
  public:
    using ReporterBase::ReporterBase;

    void test_finished(const TestOutcome& outcome) override;
};

}  // namespace harness::detail
