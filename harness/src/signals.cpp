#include "signals.hpp"

namespace harness::runner {
namespace {

extern "C" void ignore_signal(int /*signal*/) {}

}  // namespace

SigpipeAsError::SigpipeAsError() {
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    installed_ = ::sigaction(SIGPIPE, &action, &previous_) == 0;
}

SigpipeAsError::~SigpipeAsError() {
    if (installed_) {
        ::sigaction(SIGPIPE, &previous_, nullptr);
    }
}

SigchldDefault::SigchldDefault() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) {
        return;
    }
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    sigemptyset(&reset.sa_mask);
    installed_ = ::sigaction(SIGCHLD, &reset, &previous_) == 0;
}

SigchldDefault::~SigchldDefault() {
    if (installed_) {
        ::sigaction(SIGCHLD, &previous_, nullptr);
    }
}

}  // namespace harness::runner
