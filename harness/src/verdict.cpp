/*
 * Turns a result and a duration into a verdict, and sorts results into failed or not and into the
 * run's counters; nothing is kept between calls except in the caller's summary.
 */
#include "verdict.hpp"

namespace harness::detail {

Verdict judge(TestResult result, TestKind kind, std::chrono::nanoseconds duration,
              const TimeThresholds& thresholds, bool ensure_time) {
    if (result == TestResult::Ignored) {
        return {result, TimeLevel::Normal};
    }
    const auto& limits = thresholds.for_kind(kind);
    // The critical limit is tested first, because a duration past it is normally past the warning
    // limit too. A duration equal to a limit already has that limit's level.
    const TimeLevel level = duration >= limits.critical ? TimeLevel::Critical
                            : duration >= limits.warn   ? TimeLevel::Warn
                                                        : TimeLevel::Normal;
    if (ensure_time && result == TestResult::Ok && level == TimeLevel::Critical) {
        return {TestResult::TimeFailed, level};
    }
    return {result, level};
}

bool is_failure(TestResult result) {
    return result == TestResult::Failed || result == TestResult::TimeFailed;
}

void tally(RunSummary& summary, TestResult result) {
    switch (result) {
        case TestResult::Ok:
            ++summary.passed;
            break;
        case TestResult::Ignored:
            ++summary.ignored;
            break;
        case TestResult::Failed:
        case TestResult::TimeFailed:
            ++summary.failed;
            break;
    }
}

}  // namespace harness::detail
