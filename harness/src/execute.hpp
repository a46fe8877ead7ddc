#pragma once
// Running the planned tests: one thread per test, up to `threads` at once, each
// test's output captured, results and warnings sent to the reporter.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reporters/reporter.hpp"
#include "selection.hpp"
#include "settings.hpp"

namespace harness::runner {

struct RunConfig {
    std::size_t threads = 1;
    bool capture = true;
    bool fail_fast = false;
    bool in_main_thread = false;
    bool ensure_time = false;
    TimeThresholds thresholds;
    std::optional<std::uint64_t> shuffle_seed;  // shown in the start line
    // How long a test may run before the "has been running for over" warning.
    std::chrono::milliseconds warn_after{std::chrono::seconds(60)};
};

// Runs `selection` and reports every event to `reporter`. `should_stop` is asked
// after each reported event; once it answers true no further test starts.
RunSummary execute(const Selection& selection, const RunConfig& config, Reporter& reporter,
                   const std::function<bool()>& should_stop);

struct BodyResult {
    TestResult result = TestResult::Ok;
    std::string failure_message;  // why the test failed; empty when it did not
};

// Runs one test's function on the calling thread, writing a failure report to
// std::cerr, and judges the result against the test's expected-failure mode.
BodyResult run_test_body(const TestDesc& test);

}  // namespace harness::runner
