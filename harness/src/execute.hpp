#pragma once
// Scheduling the planned tests: one thread per test, up to `threads` at once, results
// and warnings sent to the reporter from the calling thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "interfaces/reporter.hpp"
#include "interfaces/time_thresholds.hpp"
#include "selection.hpp"

namespace harness::detail {

// What scheduling takes from the command line and the environment.
struct ExecuteConfig {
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
RunSummary execute(const Selection& selection, const ExecuteConfig& config, Reporter& reporter,
                   const std::function<bool()>& should_stop);

}  // namespace harness::detail
