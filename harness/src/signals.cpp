/*
 * Installs a signal's action for the lifetime of an object and puts the previous one back on
 * destruction, provided the installation succeeded.
 */
#include "signals.hpp"

namespace harness::detail {
namespace {

extern "C" void ignore_signal(int /*signal*/) {}

}  // namespace

ScopedSignalAction::ScopedSignalAction(int signal, void (*handler)(int), bool only_over_ignored)
    : signal_(signal) {
    struct sigaction current {};
    // The query passes no new action, so a signal that is not ignored, or cannot be read, is left
    // untouched.
    if (only_over_ignored &&
        (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    installed_ = ::sigaction(signal, &action, &previous_) == 0;
}

ScopedSignalAction::~ScopedSignalAction() {
    if (installed_) {
        ::sigaction(signal_, &previous_, nullptr);
    }
}

SigpipeAsError::SigpipeAsError() : action_(SIGPIPE, ignore_signal, false) {}

}  // namespace harness::detail
