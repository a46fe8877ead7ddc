#include "stray_checks.hpp"
#include "qor/text/display.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cut_short_reports.hpp"
#include "end_report.hpp"
#include "running_tests.hpp"
#include "signal_safe.hpp"
#include "status.hpp"

namespace harness::detail {
namespace {

std::atomic<std::size_t> strays{0};
std::terminate_handler previous = nullptr;

// "on thread "x" (1234), not known to belong to a running test", or, on a thread that
// acts for a test, where the test could not catch the failure.
std::string whose_thread() {
    const std::uint64_t own = running_id_of_this_thread();
    bool running = false;
    // A thread that a finished test left behind still carries its id.
    RunningTable::instance().try_visit([&](const std::vector<RunningEntry>& entries) {
        running = std::any_of(entries.begin(), entries.end(),
                              [&](const RunningEntry& entry) { return entry.id == own; });
    });
    if (running) {
        return "where its test cannot catch it (a noexcept function or destructor)";
    }
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return fmt::format("on thread \"{}\" ({}), not known to belong to a running test", name,
                       ::gettid());
}

std::string stray_report(const Failure& failure) {
    const auto& where = failure.where();
    // The message may carry outside text, as any check's: shown in its display form.
    return fmt::format("error: a check failed at {}:{}:{} {}:\n{}\n", where.file_name(),
                       where.line(), where.column(), whose_thread(),
                       qor::text::display_form(failure.message(), qor::text::Layout::Lines));
}

[[noreturn]] void end_the_run(const std::string& report) {
    write_raw(STDERR_FILENO, report);
    constexpr const char* cause = "a failed check ended the process";
    write_unexpected_end(STDERR_FILENO, {cause}, EndCause::ThisThread);
    finish_cut_short_reports(cause);
    ::_exit(EXIT_FAILED);
}

void on_terminate() {
    if (armed_here()) {
        if (const std::exception_ptr escaped = std::current_exception()) {
            try {
                std::rethrow_exception(escaped);
            } catch (const Failure& failure) {
                end_the_run(stray_report(failure));
            } catch (const SkipTest& skip) {
                end_the_run(fmt::format("error: harness::skip(\"{}\") was called {}\n",
                                        skip.reason(), whose_thread()));
            } catch (...) {
                // Not the harness's: the handler before reports it.
            }
        }
    }
    (previous != nullptr ? previous : std::abort)();
    std::abort();
}

}  // namespace

void record_stray_failure(const Failure& failure) {
    write_raw(STDERR_FILENO, stray_report(failure));
    strays.fetch_add(1);
}

std::size_t stray_failure_count() {
    return strays.load();
}

void install_terminate_handler() {
    previous = std::set_terminate(on_terminate);
}

void restore_terminate_handler() {
    std::set_terminate(previous);
}

}  // namespace harness::detail
