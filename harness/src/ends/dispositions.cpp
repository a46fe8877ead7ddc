#include "dispositions.hpp"

namespace harness::detail {
namespace {

extern "C" void ignore_signal(int /*signal*/) {}

}  // namespace

ScopedSignalAction::ScopedSignalAction(int signal, void (*handler)(int), Replacing replacing,
                                       int flags)
    : signal_(signal) {
    struct sigaction current {};
    if (replacing != Replacing::Any) {
        if (::sigaction(signal, nullptr, &current) != 0) {
            return;
        }
        const bool ignored = current.sa_handler == SIG_IGN;
        if (ignored != (replacing == Replacing::OnlyIgnored)) {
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
    if (installed_) {
        ::sigaction(signal_, &previous_, nullptr);
    }
}

SigpipeAsError::SigpipeAsError() : action_(SIGPIPE, ignore_signal, Replacing::Any) {}

}  // namespace harness::detail
