/*
 * Swaps signal actions in for a scope and puts the earlier ones back. The constructor looks at the
 * present action where the choice depends on it, then installs its own and saves what it replaced.
 * Scopes for the same signal must end in reverse order, as each restores what it found.
 */
#include "dispositions.hpp"

namespace harness::detail {
namespace {

extern "C" void ignore_signal(int /*signal*/) {}

bool replaces(Replacing replacing, const struct sigaction& current) {
    switch (replacing) {
        case Replacing::Any:
            break;
        case Replacing::OnlyIgnored:
            return current.sa_handler == SIG_IGN;
        case Replacing::AnyButIgnored:
            return current.sa_handler != SIG_IGN;
        case Replacing::OnlyDefault:
            return current.sa_handler == SIG_DFL;
    }
    return true;
}

}  // namespace

ScopedSignalAction::ScopedSignalAction(int signal, void (*handler)(int), Replacing replacing,
                                       int flags)
    : signal_(signal) {
    struct sigaction current {};
    if (replacing != Replacing::Any) {
        if (::sigaction(signal, nullptr, &current) != 0) {
            return;
        }
        if (!replaces(replacing, current)) {
            return;
        }
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    installed_ = ::sigaction(signal, &action, &previous_) == 0;
}

ScopedSignalAction::~ScopedSignalAction() {
    // previous_ is filled only by a successful install; restoring it otherwise would put a zeroed
    // action over the one in force.
    if (installed_) {
        ::sigaction(signal_, &previous_, nullptr);
    }
}

WriteSignalsAsErrors::WriteSignalsAsErrors()
    : sigpipe_(SIGPIPE, ignore_signal, Replacing::Any),
      sigxfsz_(SIGXFSZ, ignore_signal, Replacing::Any) {}

}  // namespace harness::detail
