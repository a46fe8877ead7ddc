#pragma once
// The bases a report format starts from: one whose hooks do nothing (but list tests
// plainly), for formats that write as events arrive, and one that keeps every outcome,
// for formats that write the whole report when the run ends.

#include <chrono>
#include <ostream>
#include <string_view>
#include <vector>

#include "interfaces/reporter.hpp"

namespace harness::detail {

// A kind as the machine-readable formats name it: "unit", "integration", "doctest",
// "unclassified" (JUnit's class name, the JSON list's kind).
std::string_view kind_name(TestKind kind);

class ReporterBase : public Reporter {
  public:
    ReporterBase(std::ostream& out, ReportStyle style) : out_(out), style_(style) {}

    // "{name}: test" per test, then "{count} tests, 0 benchmarks".
    void tests_listed(const std::vector<const TestDesc*>& tests) override;
    void run_started(const RunStart& /*start*/) override {}
    void test_started(const TestDesc& /*test*/) override {}
    void test_running_long(const TestDesc& /*test*/,
                           std::chrono::milliseconds /*running_for*/) override {}
    void test_finished(const TestOutcome& /*outcome*/) override {}
    void test_not_run(const TestDesc& /*test*/) override {}
    void run_finished(const RunSummary& /*summary*/) override {}
    // The console formats stop where they are: the report on standard error says why.
    void run_cut_short(const CutShort& /*end*/, TextSink& /*out*/) override {}

  protected:
    std::ostream& out() { return out_; }
    const ReportStyle& style() const { return style_; }

  private:
    std::ostream& out_;
    ReportStyle style_;
};

class CollectingReporter : public ReporterBase {
  public:
    using ReporterBase::ReporterBase;

    void test_finished(const TestOutcome& outcome) final { outcomes_.push_back(outcome); }
    void test_not_run(const TestDesc& test) final { not_run_.push_back(&test); }

  protected:
    // Every outcome so far, in the order the tests finished.
    const std::vector<TestOutcome>& outcomes() const { return outcomes_; }
    // The tests that never started, in plan order.
    const std::vector<const TestDesc*>& not_run() const { return not_run_; }

  private:
    std::vector<TestOutcome> outcomes_;
    std::vector<const TestDesc*> not_run_;
};

}  // namespace harness::detail
