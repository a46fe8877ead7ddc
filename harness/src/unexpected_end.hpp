#pragma once
// What a run does when the process is about to end in a way the harness did not choose.
// Each says which tests were running, so that no such end passes for a quiet success:
//
//   a test calls exit() or quick_exit()   "error: the process exited during test(s) a, b",
//                                         their output so far, status 101
//   a fatal signal (abort, terminate,     "error: the process received SIGABRT (Aborted)
//   a segfault, a stack overflow...)      during test(s) a", their output so far, then
//                                         the signal raised again: the status stays its
//   SIGINT, SIGTERM                       "error: the run was interrupted by SIGINT during
//                                         test(s) a", then the registered
//                                         InterruptCleanups run, and the process ends by
//                                         the signal
//
// The interrupt is handled on a thread of the harness's own: the signal handler only
// writes the signal's number into a pipe.

#include <memory>
#include <optional>
#include <thread>

#include "signals.hpp"

namespace harness::detail {

// Gives the calling thread an alternate signal stack, unless it has one (a sanitizer's,
// say), for as long as it lives: the fatal-signal report of a stack overflow needs a
// stack to run on.
class AlternateSignalStack {
  public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  private:
    std::unique_ptr<char[]> memory_;
    stack_t previous_{};
};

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

// All of the above for the length of a run: an exit a test makes, fatal signals and
// interrupts are reported, and the calling thread has an alternate signal stack. Only
// the outermost guard acts when runs nest.
class UnexpectedEndGuard {
  public:
    UnexpectedEndGuard();
    ~UnexpectedEndGuard();
    UnexpectedEndGuard(const UnexpectedEndGuard&) = delete;
    UnexpectedEndGuard& operator=(const UnexpectedEndGuard&) = delete;

  private:
    struct Armed;
    std::unique_ptr<Armed> armed_;
};

}  // namespace harness::detail
