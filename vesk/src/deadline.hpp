#pragma once
// The hook's time budget: whatever other processes hold, a run gives up waiting for
// them at one point in time and leaves the work for a later turn.

#include <chrono>

namespace vesk {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Waits before the next try of something busy: a short pause that grows with each
// try (`tries` counts them), never past `deadline`. False once the deadline has passed.
bool pause_before_retry(Deadline deadline, int tries);

}  // namespace vesk
