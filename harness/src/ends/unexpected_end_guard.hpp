#pragma once
// What a run does when the process is about to end in a way the harness did not choose.
// Each says which tests were running, so that no such end passes for a quiet success:
//
//   a test calls exit() or quick_exit()   "error: the process exited during test(s) a, b",
//                                         their output so far, status 101
//                                         (exit_handlers.hpp)
//   a fatal signal (abort, terminate,     "error: the process received SIGABRT (Aborted)
//   a segfault, a stack overflow...)      during test(s) a", their output so far, then
//                                         the signal raised again: the status stays its
//                                         (fatal_signals.hpp)
//   a failed check that reaches no test   "error: a check failed at f.cpp:3:5 on thread "x"
//   (std::terminate)                      (1234), not known to belong to a running test:",
//                                         then as for an exit (stray_checks.hpp)
//   SIGINT, SIGTERM                       "error: the run was interrupted by SIGINT during
//                                         test(s) a", then the registered
//                                         InterruptCleanups run, and the process ends by
//                                         the signal (interrupt_watch.hpp)

#include <memory>

namespace harness::detail {

// All of the above for the length of a run, and an alternate signal stack for the
// calling thread. Only the outermost guard acts when runs nest.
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
