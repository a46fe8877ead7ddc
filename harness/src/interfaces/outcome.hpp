#pragma once
// What a run is made of, as every part of the runner speaks of it: how a test ended,
// where its time stands, and the counts of the whole run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/registration.hpp"

namespace harness::detail {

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
    std::string ignore_reason{};  // a test that skipped itself at run time: why
    TimeLevel time_level = TimeLevel::Normal;
    // A test that ended by an error rather than a failed check (an exception that escaped
    // it): what ended it, as JUnit's <error type> names it ("std::runtime_error"); empty
    // otherwise.
    std::string error_type{};
};

// What "ignored, {reason}" shows: the reason a test gave when it skipped itself, else
// its ignore message, else "no_run" for a test that is never run; empty: "ignored".
inline std::string_view ignored_because(const TestOutcome& outcome) {
    if (!outcome.ignore_reason.empty()) {
        return outcome.ignore_reason;
    }
    if (outcome.desc->ignore) {
        return outcome.desc->ignore_message;
    }
    return outcome.desc->no_run ? "no_run" : "";
}

struct RunSummary {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    std::size_t not_run = 0;  // selected, but never started: the run stopped early
    std::chrono::nanoseconds duration{0};
};

}  // namespace harness::detail
