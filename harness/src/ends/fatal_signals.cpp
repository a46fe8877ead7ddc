#include "fatal_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <iterator>

#include "cut_short_reports.hpp"
#include "end_report.hpp"
#include "signal_safe.hpp"

namespace harness::detail {
namespace {

constexpr int FATAL_SIGNALS[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
constexpr std::size_t FATAL_COUNT = std::size(FATAL_SIGNALS);

// The actions before ours, put back before the signal is raised again: a sanitizer's
// handler then reports too, and the default ends the process with the signal's status.
struct sigaction previous_fatal[FATAL_COUNT];
std::atomic_flag fatal_reported = ATOMIC_FLAG_INIT;

extern "C" void on_fatal_signal(int signal) {
    const int saved_errno = errno;
    if (!armed_here()) {
        // A forked child: no report of the parent's tests.
    } else if (!fatal_reported.test_and_set()) {
        char text[160];
        const std::string_view cause =
            join_into(text, {"the process received SIG", signal_abbreviation(signal), " (",
                             signal_description(signal), ")"});
        write_unexpected_end(STDERR_FILENO, {cause}, EndCause::ThisThread);
        finish_cut_short_reports(cause);
    } else {
        // Another thread is writing the report; its raise ends the process. Should it
        // hang, this one ends it after a while.
        const timespec pause{5, 0};
        ::nanosleep(&pause, nullptr);
    }
    const auto* const at = std::find(std::begin(FATAL_SIGNALS), std::end(FATAL_SIGNALS), signal);
    ::sigaction(signal, &previous_fatal[at - std::begin(FATAL_SIGNALS)], nullptr);
    ::raise(signal);
    errno = saved_errno;
}

}  // namespace

void install_fatal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < FATAL_COUNT; ++i) {
        ::sigaction(FATAL_SIGNALS[i], &action, &previous_fatal[i]);
    }
}

void restore_fatal_handlers() {
    for (std::size_t i = 0; i < FATAL_COUNT; ++i) {
        ::sigaction(FATAL_SIGNALS[i], &previous_fatal[i], nullptr);
    }
}

}  // namespace harness::detail
