#pragma once
// A check that fails on a thread not known to belong to a running test (a thread that a
// test started without carrying its context, harness/thread.hpp): no test can own its
// failure, so the run does. A soft check's failure is reported on standard error at once
// and fails the run when it ends (status 101); a fatal check's failure escapes its thread,
// and std::terminate, which would abort, ends the process with its report instead:
// "error: a check failed at f.cpp:3:5 on thread "x" (1234), not known to belong to a
// running test:" and the message, then the end of the run as for an exit (the running
// tests and their output so far, the reports finished), status 101.

#include <cstddef>

#include "harness/check.hpp"

namespace harness::detail {

// Reports a soft check's failure that no test owns, and counts it.
void record_stray_failure(const Failure& failure);
// How many checks failed as strays since the process started.
std::size_t stray_failure_count();

// While installed, a harness::Failure (or a harness::skip) that reaches std::terminate
// ends the process as above; any other exception goes on to the handler before.
void install_terminate_handler();
void restore_terminate_handler();

}  // namespace harness::detail
