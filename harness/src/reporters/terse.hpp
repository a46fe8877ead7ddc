#pragma once
// One character per result, a line per failed test, then failures and summary.

#include <cstddef>

#include "console.hpp"
#include "reporter_base.hpp"

namespace harness::detail {

class TerseReporter final : public ReporterBase {
  public:
    // Result characters on one line before the progress count ends it.
    static constexpr std::size_t LINE_WIDTH = 87;

    TerseReporter(std::ostream& out, ReportStyle style)
        : ReporterBase(out, style), closing_(style) {}

    void run_started(const RunStart& start) override;
    void test_running_long(const TestDesc& test, std::chrono::milliseconds running_for) override;
    void test_finished(const TestOutcome& outcome) override;
    void test_not_run(const TestDesc& test) override { closing_.keep_not_run(test); }
    void run_finished(const RunSummary& summary) override;

  private:
    void end_line();

    std::size_t total_ = 0;
    std::size_t done_ = 0;
    std::size_t column_ = 0;
    ClosingSections closing_;
};

}  // namespace harness::detail
