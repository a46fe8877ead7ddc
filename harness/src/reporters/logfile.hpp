#pragma once
// The --logfile log: one line per result, "ok {name}", "failed {name}" or "ignored {name}",
// "not-run {name}" for a test that never started, and "failed {name}" for one that was
// running when the run was cut short.

#include "reporter_base.hpp"

namespace harness::detail {

class LogfileReporter final : public ReporterBase {
  public:
    using ReporterBase::ReporterBase;

    void test_finished(const TestOutcome& outcome) override;
    void test_not_run(const TestDesc& test) override;
    // "failed {name}" for each test that was running.
    void run_cut_short(const CutShort& end, TextSink& out) override;
};

}  // namespace harness::detail
