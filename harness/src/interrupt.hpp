#pragma once
// The runner's side of harness::InterruptCleanup.

namespace harness::detail {

// Calls every registered cleanup once, newest first, and forgets them: a cleanup
// registered later is kept for a later call. Safe to call from any thread but a
// signal handler.
void run_interrupt_cleanups();

}  // namespace harness::detail
