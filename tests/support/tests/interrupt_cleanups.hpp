#pragma once
// What an interrupted run does to the cleanups registered so far: every one of them,
// newest first. A test calling it holds ENV_LOCK, as every test that creates a
// sandbox or starts a child does, so the cleanups it runs are its own.

#include "ends/cleanups.hpp"  // the harness runner's side of harness::InterruptCleanup

namespace support::testing {

inline void run_interrupt_cleanups() {
    harness::detail::run_interrupt_cleanups();
}

}  // namespace support::testing
