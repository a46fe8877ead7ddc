#pragma once
// The events of a run and the interface that receives them. The runner sends every
// event from the main thread, in the order in which things happen.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "harness/registration.hpp"

namespace harness::runner {

enum class TestResult { Ok, Failed, Ignored, TimeFailed };

// Where a test's time stands against the thresholds of its kind.
enum class TimeLevel { Normal, Warn, Critical };

struct RunStart {
    std::size_t test_count = 0;
    std::size_t concurrency = 1;
    std::optional<std::uint64_t> shuffle_seed;
};

struct TestOutcome {
    const TestDesc* desc = nullptr;
    TestResult result = TestResult::Ok;
    std::string output;           // captured stdout/stderr, failure report included
    std::string failure_message;  // a failed test's reason in a line or a few: the check's message
    std::chrono::nanoseconds duration{0};
    TimeLevel time_level = TimeLevel::Normal;
};

struct RunSummary {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    std::chrono::nanoseconds duration{0};
};

class Reporter {
  public:
    virtual ~Reporter() = default;
    // Once, before any test starts.
    virtual void run_started(const RunStart& start) = 0;
    // When a test is taken from the plan, before it runs (an ignored one too).
    virtual void test_started(const TestDesc& test) = 0;
    // At most once per test, when it has been running past the warning time while
    // others run beside it.
    virtual void test_timeout(const TestDesc& test) = 0;
    // When a test has ended (or was ignored), with its judged outcome.
    virtual void test_finished(const TestOutcome& outcome) = 0;
    // Once, after the last test has finished.
    virtual void run_finished(const RunSummary& summary) = 0;
};

// What every format may show besides the events: the report options.
struct ReportStyle {
    bool color = false;
    bool show_output = false;
    bool report_time = false;
};

}  // namespace harness::runner
