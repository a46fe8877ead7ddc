#pragma once
// The --logfile log: one line per result, "ok {name}", "failed {name}" or "ignored {name}".

#include <ostream>

#include "reporter.hpp"

namespace harness::runner {

class LogfileReporter final : public Reporter {
  public:
    explicit LogfileReporter(std::ostream& out) : out_(out) {}

    void run_started(const RunStart& /*start*/) override {}
    void test_started(const TestDesc& /*test*/) override {}
    void test_timeout(const TestDesc& /*test*/) override {}
    void test_finished(const TestOutcome& outcome) override;
    void run_finished(const RunSummary& /*summary*/) override {}

  private:
    std::ostream& out_;
};

}  // namespace harness::runner
