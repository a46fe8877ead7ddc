/*
 * Counts the live guards under a mutex and arms the process-wide handlers for the first one only,
 * which holds them in its Armed until it is destroyed.
 */
#include "unexpected_end_guard.hpp"

#include <mutex>

#include "alternate_stack.hpp"
#include "end_report.hpp"
#include "exit_handlers.hpp"
#include "fatal_signals.hpp"
#include "interrupt_watch.hpp"
#include "stray_checks.hpp"

namespace harness::detail {
namespace {

int depth = 0;  // of nested guards, on the thread that runs the harness
std::mutex depth_mutex;

}  // namespace

struct UnexpectedEndGuard::Armed {
    AlternateSignalStack main_thread_stack;
    InterruptWatch interrupts;

    // The members are built before this body runs and destroyed after the destructor's, so the
    // signal stack outlives the fatal handlers.
    Armed() {
        register_exit_handlers();
        arm_end_report();
        install_fatal_handlers();
        install_terminate_handler();
    }
    ~Armed() {
        restore_terminate_handler();
        restore_fatal_handlers();
        disarm_end_report();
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
    // Null in a nested guard, so nothing is undone there.
    armed_.reset();
}

}  // namespace harness::detail
