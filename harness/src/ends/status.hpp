#pragma once
// The statuses a run ends with, besides a signal's: one definition each.

namespace harness::detail {

// No selected test failed (also: nothing was selected, --list, --help).
inline constexpr int EXIT_PASSED = 0;
// A test failed, or the command line, a report or the end of the process did.
inline constexpr int EXIT_FAILED = 101;

}  // namespace harness::detail
