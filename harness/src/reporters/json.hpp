#pragma once
// One JSON object per line and event, or per listed test (experimental).

#include <chrono>
#include <cstddef>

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
    // A failed event per test that was running ("reason": the cause, "stdout": its output
    // so far), then the suite's event with the totals.
    void run_cut_short(const CutShort& end, TextSink& out) override;

  private:
    // What the suite's event needs should the run be cut short.
    std::chrono::steady_clock::time_point started_;
    std::size_t filtered_out_ = 0;
    std::size_t passed_ = 0;
    std::size_t failed_ = 0;
    std::size_t ignored_ = 0;
};

}  // namespace harness::detail
