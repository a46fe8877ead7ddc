#pragma once
// An interrupt while a run lasts (SIGINT, SIGTERM and the other signals below):
// "error: the run was interrupted by SIGINT during test(s) a", then the registered
// InterruptCleanups run, and the process ends by the signal. The signal handler only
// writes the signal's number into a pipe; a thread of the harness's own does the rest.
//
// Watched are the signals whose default action ends the process and which come from
// outside the tests: a user (SIGINT, Ctrl-\ SIGQUIT), a closed terminal (SIGHUP), a
// launcher or its time limit (SIGTERM; SIGUSR1 and SIGUSR2, which newer CTest sends
// before its SIGKILL; SIGALRM), and the CPU-time limit (SIGXCPU, sent until the hard
// limit's SIGKILL). SIGXFSZ is a write error instead (dispositions.hpp), and the fatal
// signals are reported where they happen (fatal_signals.hpp).

#include <optional>
#include <thread>

#include "dispositions.hpp"

namespace harness::detail {

// Runs the registered InterruptCleanups when a watched signal arrives, then ends the
// process by that signal. A signal that the launcher made ignored stays ignored; SIGUSR1,
// SIGUSR2, SIGALRM and SIGXCPU are watched only while they have their default action, as
// programs and tests use them for their own ends.
class InterruptWatch {
  public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    int pipe_[2] = {-1, -1};                        // read end, write end
    std::optional<ScopedSignalAction> actions_[8];  // one per watched signal
    std::thread watcher_;
};

}  // namespace harness::detail
