#pragma once
// The tests running at this moment, each with its output so far: what the report of an
// unexpected end of the process (an exit that a test made, a fatal signal, an
// interrupt) names and shows.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "capture.hpp"
#include "harness/registration.hpp"

namespace harness::detail {

class RunningTest {
  public:
    // Counts `test` among the running tests until destroyed; `output` is its capture.
    RunningTest(const TestDesc& test, const CaptureBuffer& output);
    ~RunningTest();
    RunningTest(const RunningTest&) = delete;
    RunningTest& operator=(const RunningTest&) = delete;

  private:
    std::uint64_t id_;
};

// Writes "error: {head...} during test(s) a, b" (or "... while no test was running")
// and a line break to `fd`; then, with `with_output`, each running test's output so far
// under "---- {name} stdout ----". Allocates nothing and only tries locks: a signal
// handler may call it.
void write_unexpected_end(int fd, std::initializer_list<std::string_view> head, bool with_output);

}  // namespace harness::detail
