#pragma once
// The signal dispositions a run needs, set for its length and put back after it.

#include <signal.h>

namespace harness::runner {

// Turns SIGPIPE into an EPIPE write error while the run lasts, so that a closed
// stdout is reported instead of killing the process. A handler (not SIG_IGN) is used
// because exec resets handlers to the default: children of the tests keep theirs.
class SigpipeAsError {
  public:
    SigpipeAsError();
    ~SigpipeAsError();
    SigpipeAsError(const SigpipeAsError&) = delete;
    SigpipeAsError& operator=(const SigpipeAsError&) = delete;

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

// An ignored SIGCHLD survives exec, and with it the system reaps children itself:
// every wait of a test then fails and no exit status can be read. A launcher that
// ignores it (some CI runners and daemons do) gets the default back while the run
// lasts.
class SigchldDefault {
  public:
    SigchldDefault();
    ~SigchldDefault();
    SigchldDefault(const SigchldDefault&) = delete;
    SigchldDefault& operator=(const SigchldDefault&) = delete;

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

}  // namespace harness::runner
