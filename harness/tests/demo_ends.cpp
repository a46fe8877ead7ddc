// A program whose tests end the process their own way: they exit, crash, or wait to be
// interrupted. The harness's black-box tests run each alone (they are ignored in a
// plain run) and check what the report says.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness/interrupt.hpp"
#include "harness/main.hpp"
#include "harness/test.hpp"

extern char** environ;

namespace {

QOR_TEST(a_fails) {
    harness::fail("fails before the others");
}

QOR_TEST(passes) {}

// Children forked without exec inherit the harness's exit and signal handlers: each must
// still end as it asked, and without a report of the parent's tests.
QOR_TEST(forks_children_that_end_their_own_way) {
    const auto status_of = [](void (*end)()) {
        const pid_t child = ::fork();
        QOR_CHECK(child >= 0);
        if (child == 0) {
            end();
        }
        int status = 0;
        QOR_CHECK_EQ(::waitpid(child, &status, 0), child);
        return status;
    };
    // quick_exit: a leak checker's exit-time check cannot run in a fork of a threaded process.
    const int exited = status_of([] { std::quick_exit(7); });
    QOR_CHECK_MSG(WIFEXITED(exited) && WEXITSTATUS(exited) == 7, "status {:#x}", exited);
    const int aborted = status_of([] { std::abort(); });
    QOR_CHECK_MSG(WIFSIGNALED(aborted) && WTERMSIG(aborted) == SIGABRT, "status {:#x}", aborted);
}

QOR_TEST(exits_with_0, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to exit\n";
    std::exit(0);
}

QOR_TEST(exits_with_3, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to exit\n";
    std::exit(3);
}

QOR_TEST(quick_exits, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to exit\n";
    std::quick_exit(0);
}

QOR_TEST(aborts, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to abort\n";
    std::abort();
}

QOR_TEST(terminates, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to terminate\n";
    std::terminate();
}

struct ThrowsWhenDestroyed {
    ThrowsWhenDestroyed() = default;
    ThrowsWhenDestroyed(const ThrowsWhenDestroyed&) = delete;
    ThrowsWhenDestroyed& operator=(const ThrowsWhenDestroyed&) = delete;
    ~ThrowsWhenDestroyed() noexcept(false) { throw std::runtime_error("second"); }
};

QOR_TEST(throws_during_unwinding, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to throw twice\n";
    const ThrowsWhenDestroyed second;
    throw std::runtime_error("first");
}

QOR_TEST(throws_on_a_helper_thread, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to throw on a helper thread\n";
    std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
}

// Each frame keeps a volatile buffer, so the recursion is neither a loop nor a tail call.
volatile bool keep_descending = true;
int descend(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return keep_descending ? descend(depth + 1) + frame[0] : frame[0];
}

QOR_TEST(overflows_the_stack, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to recurse\n";
    static_cast<void>(descend(0));
}

// Prints what a run that skipped its only test prints, then fails: the run fails.
QOR_TEST(prints_the_skip_summary_then_fails, .ignore = true, .ignore_message = "fails") {
    std::cout << "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; "
                 "finished in 0.00s\n\n";
    harness::fail("failed after printing a skip summary");
}

// Ends the run's process where no handler of the harness sees it.
QOR_TEST(exits_quietly, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to end quietly\n";
    ::_exit(0);
}

QOR_TEST(execs_true, .ignore = true, .ignore_message = "ends the process") {
    char program[] = "/bin/true";
    char* const args[] = {program, nullptr};
    ::execv(program, args);
    harness::fail("execv failed");
}

// An exit handler that would turn any status into 0, once the run ends.
QOR_TEST(registers_an_exit_handler, .ignore = true,
         .ignore_message = "changes how the process ends") {
    std::atexit([] { ::_exit(0); });
}

QOR_TEST(overflows_a_helper_threads_stack, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to recurse on a helper thread\n";
    std::thread([] { static_cast<void>(descend(0)); }).join();
}

// A heap corrupted under the capture buffer: the allocation that grows the buffer while
// the test prints is where the allocator notices it and aborts.
QOR_TEST(corrupts_the_heap_while_printing, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to corrupt the heap" << std::endl;
    // A size no free chunk of this thread's young arena fits: carved from the top chunk,
    // whose size field the next 16 bytes hold, and which is set past any arena's size.
    // (Volatile: the compiler would refuse the write past the block.)
    const volatile std::size_t size = 3000;
    auto* const block = static_cast<unsigned char*>(std::malloc(size));
    for (std::size_t i = 0; i < 16; ++i) {
        block[size + i] = 0xff;
    }
    // Static: the only allocation left is the one growing the capture buffer.
    static char text[64 * 1024];
    std::memset(text, 'x', sizeof text);
    std::cout.write(text, sizeof text);
    std::free(block);
}

// Runs beside the tests below for up to ten seconds: one of them ends the process first.
QOR_TEST(a_waits_beside_an_end, .ignore = true, .ignore_message = "waits for another test's end") {
    std::cout << "waiting beside an end\n";
    std::this_thread::sleep_for(std::chrono::seconds(10));
}

QOR_TEST(crashes_after_a_moment, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to crash after a moment\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::abort();
}

// Returns at once, leaving a thread that ends the process while another test runs.
QOR_TEST(leaves_a_thread_that_exits, .ignore = true, .ignore_message = "ends the process") {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(0);
    }).detach();
}

// What a test of printing code does: std::cout's buffer replaced to see what it prints.
// Safe beside printing tests only when the test runs alone.
void replace_cout_and_print() {
    for (int round = 0; round < 100; ++round) {
        std::ostringstream captured;
        std::streambuf* const before = std::cout.rdbuf(captured.rdbuf());
        std::cout << "round " << round << '\n';
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::cout.rdbuf(before);
        QOR_CHECK_EQ(captured.str(), "round " + std::to_string(round) + "\n");
    }
}

QOR_TEST(replaces_cout_alone, .ignore = true, .ignore_message = "runs beside printing tests",
         .exclusive = true) {
    replace_cout_and_print();
}

QOR_TEST(replaces_cout_beside_others, .ignore = true,
         .ignore_message = "runs beside printing tests") {
    replace_cout_and_print();
}

QOR_TEST(replaces_cout_and_fails_before_putting_it_back, .ignore = true,
         .ignore_message = "leaves a dangling buffer") {
    std::ostringstream captured;
    std::cout.rdbuf(captured.rdbuf());
    harness::fail("failed with the buffer replaced");
}

QOR_TEST(then_prints_a_while, .ignore = true, .ignore_message = "prints beside other tests") {
    for (int line = 0; line < 2000; ++line) {
        std::cout << "line " << line << std::endl;
    }
}

QOR_TEST(then_prints_a_while_too, .ignore = true, .ignore_message = "prints beside other tests") {
    for (int line = 0; line < 2000; ++line) {
        std::cout << "line " << line << std::endl;
    }
}

// Prints past the capture: C's stdout (flushed, and left in its buffer), descriptor 1
// itself, and a child that inherits it.
QOR_TEST(prints_past_the_capture, .ignore = true, .ignore_message = "prints past the capture") {
    std::printf("printf, flushed\n");
    std::fflush(stdout);
    constexpr char raw[] = "written to descriptor 1\n";
    QOR_CHECK_EQ(::write(STDOUT_FILENO, raw, sizeof raw - 1), static_cast<ssize_t>(sizeof raw - 1));
    QOR_CHECK_EQ(std::system("echo printed by a child"), 0);
    std::printf("printf, left in the buffer\n");
}

// Checks that fail on a thread the test started without its context: no test owns them.
QOR_TEST(unowned_soft_check, .ignore = true, .ignore_message = "fails the run") {
    std::thread([] { QOR_SOFT_CHECK_EQ(1, 2, "on a plain thread"); }).join();
}

QOR_TEST(unowned_fatal_check, .ignore = true, .ignore_message = "ends the process") {
    std::cout << "about to fail on a plain thread\n";
    std::thread([] { QOR_CHECK_EQ(1, 2, "on a plain thread"); }).join();
}

// Makes a scratch directory and a child process, each undone by an InterruptCleanup,
// writes where they are to the file that DEMO_READY_FILE names, then waits until an
// interrupt's cleanup lets it return.
QOR_TEST(waits_for_interrupt, .ignore = true, .ignore_message = "waits to be interrupted") {
    const char* ready = std::getenv("DEMO_READY_FILE");
    QOR_CHECK_MSG(ready != nullptr, "DEMO_READY_FILE is not set");
    const auto scratch = std::filesystem::path(ready).parent_path() / "scratch";
    // While the cleanups run, another thread makes a directory and registers its removal,
    // as a test starting up meanwhile would: the end of the run must not leave it behind.
    const harness::InterruptCleanup start_latecomer([scratch] {
        std::atomic<bool> registering{false};
        std::thread([&registering, late = std::filesystem::path(scratch.native() + "-late")] {
            std::filesystem::create_directory(late);
            registering = true;
            const harness::InterruptCleanup remove_late([late] {
                std::error_code ignored;
                std::filesystem::remove_all(late, ignored);
            });
        }).detach();
        while (!registering) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // now it waits to register
    });
    std::filesystem::create_directory(scratch);
    const harness::InterruptCleanup remove_scratch([scratch] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    });
    // The child keeps none of the demo's streams: its reader sees them close with the demo.
    posix_spawn_file_actions_t streams;
    ::posix_spawn_file_actions_init(&streams);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        ::posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", O_RDWR, 0);
    }
    pid_t child = 0;
    char sleep_name[] = "sleep";
    char sleep_time[] = "600";
    char* child_args[] = {sleep_name, sleep_time, nullptr};
    const int spawned = ::posix_spawnp(&child, "sleep", &streams, nullptr, child_args, environ);
    ::posix_spawn_file_actions_destroy(&streams);
    QOR_CHECK_EQ(spawned, 0);
    const harness::InterruptCleanup stop_child([child] { ::kill(child, SIGKILL); });
    const std::string partial = std::string(ready) + ".partial";
    std::ofstream(partial) << scratch.native() << '\n' << child << '\n';
    // The first cleanup to run lets the test return, as a test whose child was killed
    // goes on: the harness must neither report it nor end the run as its own.
    static std::atomic<bool> cut_short{false};
    const harness::InterruptCleanup let_the_test_go([] {
        cut_short = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    std::filesystem::rename(partial, ready);
    while (!cut_short) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The program's own SIGABRT handler, there before the run (as a sanitizer's is): the
// harness reports first, then passes the signal on to it.
extern "C" void own_abort_handler(int signal) {
    constexpr char said[] = "the program's own SIGABRT handler ran\n";
    static_cast<void>(::write(STDERR_FILENO, said, sizeof said - 1));
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGABRT, own_abort_handler);
    // Printed before the run through a buffered stdout: it must stand before the report.
    // Untied, flushing std::cerr or std::clog no longer flushes std::cout on the way (as
    // in programs that untie them for speed): the harness must flush std::cout itself.
    std::cerr.tie(nullptr);
    std::clog.tie(nullptr);
    std::cout << "printed before the run\n";
    harness::test_main(argc, argv);
}
