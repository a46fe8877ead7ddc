#pragma once
// The runner's side of harness::InterruptCleanup (harness/interrupt.hpp): the cleanups
// registered so far, and the call that runs them when a run is interrupted.

namespace harness::detail {

// What a cleanup registered after run_interrupt_cleanups() meets.
enum class AfterCleanups {
    Open,       // it is kept for a later call (a test rehearsing an interrupt)
    RunEnding,  // it is called at once and its thread waits for the process to end
};

// Calls every registered cleanup once, newest first, and forgets them. Safe to call
// from any thread but a signal handler. With AfterCleanups::RunEnding, from then on
// stop_if_interrupted() never returns.
void run_interrupt_cleanups(AfterCleanups after = AfterCleanups::Open);

}  // namespace harness::detail
