#pragma once
// The signal dispositions a run sets for its length and puts back after it.

#include <signal.h>

namespace harness::detail {

// Over which present disposition a ScopedSignalAction acts.
enum class Replacing {
    Any,
    OnlyIgnored,    // the signal is ignored now
    AnyButIgnored,  // a launcher that ignores it (a shell's background job) keeps it so
    OnlyDefault,    // the signal has its default action: a handler of the program's stays
};

// Installs an action for one signal and puts the previous one back at the end of the
// scope; `flags` are sigaction's (SA_RESTART...).
class ScopedSignalAction {
  public:
    ScopedSignalAction(int signal, void (*handler)(int), Replacing replacing, int flags = 0);
    ~ScopedSignalAction();
    ScopedSignalAction(const ScopedSignalAction&) = delete;
    ScopedSignalAction& operator=(const ScopedSignalAction&) = delete;

  private:
    int signal_;
    struct sigaction previous_ {};
    bool installed_ = false;
};

// Turns the signals that a write can raise into its error while the run lasts, so that
// it is reported instead of killing the process: SIGPIPE (EPIPE, a closed stdout) and
// SIGXFSZ (EFBIG, a report or a test's file past RLIMIT_FSIZE). A handler (not SIG_IGN)
// is used because exec resets handlers to the default: children of the tests keep theirs.
class WriteSignalsAsErrors {
  public:
    WriteSignalsAsErrors();

  private:
    ScopedSignalAction sigpipe_;
    ScopedSignalAction sigxfsz_;
};

// An ignored SIGCHLD survives exec, and with it the system reaps children itself:
// every wait of a test then fails and no exit status can be read. A launcher that
// ignores it (some CI runners and daemons do) gets the default back while the run
// lasts.
class SigchldDefault {
  public:
    SigchldDefault() : action_(SIGCHLD, SIG_DFL, Replacing::OnlyIgnored) {}

  private:
    ScopedSignalAction action_;
};

}  // namespace harness::detail
