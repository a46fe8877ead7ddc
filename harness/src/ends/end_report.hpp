#pragma once
// The report of an end of the process that the run did not choose, on standard error:
// which tests were running, and their output so far.

#include <initializer_list>
#include <string_view>

namespace harness::detail {

// Where the end came from, which decides whom the report names first.
enum class EndCause {
    // An exit or a fatal signal on the calling thread. The test of that thread is named
    // first: the one it runs, or the one it was started by (its name is the test's, as a
    // thread inherits its creator's). On a thread known to belong to no running test
    // (one that a finished test left), the report says so rather than blame another.
    ThisThread,
    // A signal from outside (an interrupt): the running tests in the order they started.
    Outside,
};

// Writes "error: {head...} during test(s) a, b" (or "... while no test was running", or
// `... on thread "x", not known to belong to a running test; test(s) running: a, b`) and
// a line break to `fd`; then, for an end on this thread, each running test's output so
// far under "---- {name} stdout ----". Allocates nothing and only tries locks: a signal
// handler may call it.
void write_unexpected_end(int fd, std::initializer_list<std::string_view> head, EndCause cause);

// Whether this process is the one whose run is armed: a child that a test forks without
// exec inherits the handlers, and must end as it would have, with no report of the
// parent's tests.
bool armed_here();
// Arms (for the calling process) or disarms the report for the handlers.
void arm_end_report();
void disarm_end_report();

}  // namespace harness::detail
