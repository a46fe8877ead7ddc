#pragma once
// One JUnit XML document, written when the run ends (experimental; also the file
// named by XML_OUTPUT_FILE).

#include <ostream>
#include <vector>

#include "reporter.hpp"

namespace harness::runner {

class JunitReporter final : public Reporter {
  public:
    explicit JunitReporter(std::ostream& out) : out_(out) {}

    void run_started(const RunStart& start) override;
    void test_started(const TestDesc& test) override;
    void test_timeout(const TestDesc& test) override;
    void test_finished(const TestOutcome& outcome) override;
    void run_finished(const RunSummary& summary) override;

  private:
    std::ostream& out_;
    std::vector<TestOutcome> outcomes_;
};

}  // namespace harness::runner
