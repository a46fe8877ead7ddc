#include "interrupt_watch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "cleanups.hpp"
#include "cut_short_reports.hpp"
#include "end_report.hpp"
#include "signal_safe.hpp"

namespace harness::detail {
namespace {

std::atomic<int> interrupt_pipe{-1};  // the write end while a watch lasts

struct WatchedSignal {
    int signal;
    Replacing replacing;
};

constexpr WatchedSignal WATCHED[] = {
    {SIGINT, Replacing::AnyButIgnored}, {SIGTERM, Replacing::AnyButIgnored},
    {SIGHUP, Replacing::AnyButIgnored}, {SIGQUIT, Replacing::AnyButIgnored},
    {SIGUSR1, Replacing::OnlyDefault},  {SIGUSR2, Replacing::OnlyDefault},
    {SIGALRM, Replacing::OnlyDefault},  {SIGXCPU, Replacing::OnlyDefault},
};

extern "C" void on_interrupt(int signal) {
    const int saved_errno = errno;
    const int fd = interrupt_pipe.load();
    if (fd >= 0) {
        const auto number = static_cast<unsigned char>(signal);
        static_cast<void>(::write(fd, &number, 1));
    }
    errno = saved_errno;
}

[[noreturn]] void end_interrupted_run(int signal) {
    // The tests named are those the interrupt met: a test that a cleanup cuts short
    // may return before the cleanups are done.
    char text[80];
    const std::string_view cause =
        join_into(text, {"the run was interrupted by SIG", signal_abbreviation(signal)});
    write_unexpected_end(STDERR_FILENO, {cause}, EndCause::Outside);
    finish_cut_short_reports(cause);
    run_interrupt_cleanups(AfterCleanups::RunEnding);
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action ends the process
}

// The watcher's loop: a signal's number ends the run; 0 (or a closed pipe) ends the watch.
void watch_for_interrupts(int read_end) {
    for (;;) {
        unsigned char number = 0;
        const ssize_t got = ::read(read_end, &number, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || number == 0) {
            return;
        }
        end_interrupted_run(number);
    }
}

}  // namespace

InterruptWatch::InterruptWatch() {
    // Out of descriptors or threads (a tight RLIMIT_NOFILE or RLIMIT_NPROC): the tests
    // still run, as they did before there was a watch, with the default actions.
    const auto unwatched = [](std::string_view missing, std::string_view why) {
        write_raw(STDERR_FILENO, fmt::format("warning: an interrupt will not clean up after the "
                                             "tests: no {} to watch for it ({})\n",
                                             missing, why));
    };
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        unwatched("pipe", std::strerror(errno));
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    // A full pipe already holds a signal to act on: the handler never blocks.
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    try {
        watcher_ = std::thread(watch_for_interrupts, pipe_[0]);
    } catch (const std::system_error& error) {
        unwatched("thread", error.what());
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    interrupt_pipe.store(pipe_[1]);
    static_assert(std::size(WATCHED) == std::extent_v<decltype(actions_)>);
    for (std::size_t i = 0; i < std::size(WATCHED); ++i) {
        actions_[i].emplace(WATCHED[i].signal, on_interrupt, WATCHED[i].replacing, SA_RESTART);
    }
}

InterruptWatch::~InterruptWatch() {
    if (pipe_[1] < 0) {
        return;
    }
    for (auto& action : actions_) {
        action.reset();
    }
    interrupt_pipe.store(-1);
    const unsigned char stop = 0;
    static_cast<void>(::write(pipe_[1], &stop, 1));
    watcher_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

}  // namespace harness::detail
