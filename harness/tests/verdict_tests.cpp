// How an outcome is judged against the time thresholds of its kind.
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "harness/test.hpp"
#include "verdict.hpp"

namespace {

using namespace harness::detail;
using harness::TestDesc;
using harness::TestKind;
using std::chrono::milliseconds;

// Each enum value is used directly as an array index, so both arrays must follow the declaration
// order of their enums; an enumerator without an entry here would read past the end.
std::string text_of(const Verdict& verdict) {
    static constexpr const char* RESULTS[] = {"ok", "failed", "ignored", "time-failed"};
    static constexpr const char* LEVELS[] = {"normal", "warn", "critical"};
    return fmt::format("{} {}", RESULTS[static_cast<int>(verdict.result)],
                       LEVELS[static_cast<int>(verdict.time_level)]);
}

QOR_TEST(time_levels_follow_the_thresholds_of_the_kind, .module = "verdict::tests",
         .kind = TestKind::Unit) {
    struct Case {
        // Failed and Ignored keep their result even at 200 ms with ensure_time set, and Ignored
        // also stays at the normal level.
        TestResult result;
        TestKind kind;
        // Thresholds are inclusive: for a unit test 49 ms is normal, 50 ms is already warn and 100
        // ms critical.
        milliseconds duration;
        // Turns an Ok at the critical level into time-failed: a unit test at 100 ms gives "ok
        // critical" without it and "time-failed critical" with it, while 99 ms stays "ok warn".
        bool ensure_time;
        std::string verdict;
    };
    // The defaults: unit 50/100 ms, integration and doc 500/1000 ms.
    const Case cases[] = {
        {TestResult::Ok, TestKind::Unit, milliseconds(49), false, "ok normal"},
        {TestResult::Ok, TestKind::Unit, milliseconds(50), false, "ok warn"},
        {TestResult::Ok, TestKind::Unit, milliseconds(100), false, "ok critical"},
        {TestResult::Ok, TestKind::Unit, milliseconds(99), true, "ok warn"},
        {TestResult::Ok, TestKind::Unit, milliseconds(100), true, "time-failed critical"},
        {TestResult::Ok, TestKind::Integration, milliseconds(100), true, "ok normal"},
        {TestResult::Ok, TestKind::Doc, milliseconds(600), false, "ok warn"},
        {TestResult::Ok, TestKind::Unclassified, milliseconds(1000), true, "time-failed critical"},
        {TestResult::Failed, TestKind::Unit, milliseconds(200), true, "failed critical"},
        {TestResult::Ignored, TestKind::Unit, milliseconds(200), true, "ignored normal"},
    };
    const TimeThresholds defaults;
    for (const auto& c : cases) {
        QOR_CHECK_EQ(text_of(judge(c.result, c.kind, c.duration, defaults, c.ensure_time)),
                     c.verdict, "after {} ms", c.duration.count());
    }
}

}  // namespace
