#pragma once
// The report of an end of the process that the run did not choose, on standard error:
// which tests were running, and their output so far.

#include <initializer_list>
#include <string_view>

namespace harness::detail {

// Writes "error: {head...} during test(s) a, b" (or "... while no test was running")
// and a line break to `fd`; then, with `with_output`, each running test's output so far
// under "---- {name} stdout ----". Allocates nothing and only tries locks: a signal
// handler may call it.
void write_unexpected_end(int fd, std::initializer_list<std::string_view> head, bool with_output);

// Whether this process is the one whose run is armed: a child that a test forks without
// exec inherits the handlers, and must end as it would have, with no report of the
// parent's tests.
bool armed_here();
// Arms (for the calling process) or disarms the report for the handlers.
void arm_end_report();
void disarm_end_report();

}  // namespace harness::detail
