#pragma once
// An exit that a test makes (exit(), quick_exit()) while a run is armed: reported as
// "error: the process exited during test(s) a, b" with their output so far, status 101.

namespace harness::detail {

// Registers the exit handlers once per process; they act only while the run is armed
// (end_report.hpp), as handlers cannot be removed.
void register_exit_handlers();

}  // namespace harness::detail
