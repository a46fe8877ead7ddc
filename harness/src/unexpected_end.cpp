#include "unexpected_end.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "interrupt.hpp"
#include "running.hpp"
#include "signal_safe.hpp"

namespace harness::detail {
namespace {

constexpr int EXIT_FAILED = 101;

// "SEGV (Segmentation fault)"-style words for a signal, from tables that need no
// allocation.
const char* signal_abbreviation(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation != nullptr ? abbreviation : "?";
}

const char* signal_description(int signal) {
    const char* description = ::sigdescr_np(signal);
    return description != nullptr ? description : "unknown signal";
}

// --- exit ------------------------------------------------------------------------------

// The process whose run is armed; 0 when none is. A child that a test forks without
// exec inherits the handlers, and must end as it would have.
std::atomic<pid_t> armed_for{0};

bool armed_here() {
    return armed_for.load() == ::getpid();
}

void on_exit_during_run() {
    if (!armed_here()) {
        return;
    }
    write_unexpected_end(STDERR_FILENO, {"the process exited"}, true);
    ::_exit(EXIT_FAILED);
}

// Handlers cannot be removed: registered once, then armed and disarmed per run.
void register_exit_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(on_exit_during_run);
        std::at_quick_exit(on_exit_during_run);
    });
}

// --- fatal signals ------------------------------------------------------------------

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
        write_unexpected_end(STDERR_FILENO,
                             {"the process received SIG", signal_abbreviation(signal), " (",
                              signal_description(signal), ")"},
                             true);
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

// --- interrupts ----------------------------------------------------------------------

std::atomic<int> interrupt_pipe{-1};  // the write end while a watch lasts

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
    write_unexpected_end(STDERR_FILENO,
                         {"the run was interrupted by SIG", signal_abbreviation(signal)}, false);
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

int depth = 0;  // of nested guards, on the thread that runs the harness
std::mutex depth_mutex;

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
    if (::sigaltstack(nullptr, &previous_) != 0 || (previous_.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    // The report needs little; a sanitizer's handler run after it needs more.
    constexpr std::size_t least = std::size_t{64} * 1024;
    const long advised = ::sysconf(_SC_SIGSTKSZ);
    const std::size_t size = std::max(advised > 0 ? static_cast<std::size_t>(advised) : 0, least);
    // Left uninitialised: only a signal's handler ever touches it. Without the memory the
    // thread runs as it would have, only a stack overflow goes unreported.
    memory_.reset(new (std::nothrow) char[size]);
    if (!memory_) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        memory_.reset();
    }
}

AlternateSignalStack::~AlternateSignalStack() {
    if (memory_) {
        ::sigaltstack(&previous_, nullptr);
    }
}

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
    sigint_.emplace(SIGINT, on_interrupt, Replacing::AnyButIgnored, SA_RESTART);
    sigterm_.emplace(SIGTERM, on_interrupt, Replacing::AnyButIgnored, SA_RESTART);
}

InterruptWatch::~InterruptWatch() {
    if (pipe_[1] < 0) {
        return;
    }
    sigint_.reset();
    sigterm_.reset();
    interrupt_pipe.store(-1);
    const unsigned char stop = 0;
    static_cast<void>(::write(pipe_[1], &stop, 1));
    watcher_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

struct UnexpectedEndGuard::Armed {
    AlternateSignalStack main_thread_stack;
    InterruptWatch interrupts;

    Armed() {
        register_exit_handlers();
        armed_for.store(::getpid());
        install_fatal_handlers();
    }
    ~Armed() {
        restore_fatal_handlers();
        armed_for.store(0);
    }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

UnexpectedEndGuard::UnexpectedEndGuard() {
    const std::lock_guard lock(depth_mutex);
    if (depth++ == 0) {
        armed_ = std::make_unique<Armed>();
    }
}

UnexpectedEndGuard::~UnexpectedEndGuard() {
    const std::lock_guard lock(depth_mutex);
    --depth;
    armed_.reset();
}

}  // namespace harness::detail
