#pragma once
// How a finished test is judged and counted: pure functions of its result, its time
// against the thresholds of its kind, and the run's options.

#include <chrono>

#include "harness/registration.hpp"
#include "interfaces/outcome.hpp"
#include "interfaces/time_thresholds.hpp"

namespace harness::detail {

struct Verdict {
    TestResult result = TestResult::Ok;
    TimeLevel time_level = TimeLevel::Normal;
};

// An ignored test keeps its result and a normal time. Any other gets the time level of
// its kind; under `ensure_time` a passing test at or past the critical time fails.
Verdict judge(TestResult result, TestKind kind, std::chrono::nanoseconds duration,
              const TimeThresholds& thresholds, bool ensure_time);

// Whether the result counts among the failed tests.
bool is_failure(TestResult result);

// Counts `result` in the summary.
void tally(RunSummary& summary, TestResult result);

}  // namespace harness::detail
