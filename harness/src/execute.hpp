#pragma once
// Scheduling the planned tests: one thread per test, up to `threads` at once, results
// and warnings sent to the reporter from the calling thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "reporters/events.hpp"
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

}  // namespace harness::runner
