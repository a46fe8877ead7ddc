#pragma once
// SIGINT and SIGTERM while a run lasts: "error: the run was interrupted by SIGINT during
// test(s) a", then the registered InterruptCleanups run, and the process ends by the
// signal. The signal handler only writes the signal's number into a pipe; a thread of
// the harness's own does the rest.

#include <optional>
#include <thread>

#include "dispositions.hpp"

namespace harness::detail {

// Runs the registered InterruptCleanups when SIGINT or SIGTERM arrives, then ends the
// process by that signal. A signal that the launcher made ignored stays ignored.
class InterruptWatch {
  public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    int pipe_[2] = {-1, -1};  // read end, write end
    std::optional<ScopedSignalAction> sigint_;
    std::optional<ScopedSignalAction> sigterm_;
    std::thread watcher_;
};

}  // namespace harness::detail
