/*
 * Turns an exit() or quick_exit() made while a run is armed into a report and status EXIT_FAILED,
 * through one shared handler.
 */
#include "exit_handlers.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "cut_short_reports.hpp"
#include "end_report.hpp"
#include "status.hpp"

namespace harness::detail {
namespace {

void on_exit_during_run() {
    if (!armed_here()) {
        return;
    }
    write_unexpected_end(STDERR_FILENO, {"the process exited"}, EndCause::ThisThread);
    // Has to precede _exit, which skips the remaining exit handlers.
    finish_cut_short_reports("the process exited");
    ::_exit(EXIT_FAILED);
}

}  // namespace

void register_exit_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(on_exit_during_run);
        std::at_quick_exit(on_exit_during_run);
    });
}

}  // namespace harness::detail
