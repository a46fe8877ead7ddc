// The run: command line, settings, selection, then help, list or the tests with their
// reports; the exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "capture.hpp"
#include "configs.hpp"
#include "definitions.hpp"
#include "ends/completion_marker.hpp"
#include "ends/cut_short_reports.hpp"
#include "ends/dispositions.hpp"
#include "ends/launcher_requests.hpp"
#include "ends/status.hpp"
#include "ends/stray_checks.hpp"
#include "ends/unexpected_end_guard.hpp"
#include "fd_output.hpp"
#include "harness/check.hpp"
#include "harness/main.hpp"
#include "qor/text/display.hpp"
#include "report_stdout.hpp"

namespace harness {
namespace {

using namespace detail;

// Shows `message` after "error: " and gives the status of a failed run. A message may
// quote the command line or the environment: what could steer a terminal is escaped.
int fail_with(std::string_view message) {
    const auto shown = qor::text::display_form(message, qor::text::Layout::Lines);
    static_cast<void>(write_all(STDERR_FILENO, fmt::format("error: {}\n", shown)));
    return EXIT_FAILED;
}

// --help: the text on stdout; status 0, or the failed status with the write error shown.
int print_help(std::string_view program) {
    FdOutput out(STDOUT_FILENO, false);
    out.stream() << help_text(program);
    const auto flushed = out.flush();
    return flushed ? EXIT_PASSED : fail_with(console_failure(flushed.error(), "the help"));
}

std::uint64_t fresh_seed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

Expected<void> check_unique_names(Registry registry) {
    std::set<std::string_view> names;
    for (const TestDesc* test : registry) {
        if (!names.insert(test->name).second) {
            return Error::of(
                ErrorKind::AlreadyExists,
                fmt::format("two tests are registered under the name `{}`", test->name));
        }
    }
    return {};
}

// Creates the file when missing and updates its time, keeping what it holds.
Expected<void> touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Error::from_errno(errno, fmt::format("create {}", harness::quoted(path)));
    }
    const int status = ::futimens(fd, nullptr);
    const int error = errno;
    ::close(fd);
    if (status != 0) {
        return Error::from_errno(error, fmt::format("touch {}", harness::quoted(path)));
    }
    return {};
}

// The tests this run covers, in the order they start: selected, sharded (the status
// file touched to say the protocol is understood), shuffled.
Expected<Selection> plan(Registry registry, const Options& options, const Settings& settings) {
    Selection selection = select_tests(registry, selection_config(options));
    if (settings.shard) {
        apply_shard(selection, settings.shard->index, settings.shard->total);
        if (settings.shard->status_file) {
            if (auto touched = touch(*settings.shard->status_file); !touched) {
                return touched.error().context("cannot touch the shard status file");
            }
        }
    }
    if (settings.shuffle_seed) {
        shuffle_tests(selection, *settings.shuffle_seed);
    }
    return selection;
}

// The first write error of the reports, shown, as the run's status: 0 when there was none.
int report_write_errors(const ReportSet& reports) {
    const auto errors = reports.write_errors();
    for (const auto& error : errors) {
        static_cast<void>(fail_with(error.message));
    }
    return errors.empty() ? EXIT_PASSED : EXIT_FAILED;
}

// --list: the planned tests through the console report.
int list_planned(const Selection& selection, const ReportConfig& config) {
    std::vector<const TestDesc*> tests;
    tests.reserve(selection.tests.size());
    for (const auto& planned : selection.tests) {
        tests.push_back(planned.desc);
    }
    const auto reports = open_console_report(config, STDOUT_FILENO, "the list of tests");
    if (!reports) {
        return fail_with(reports.error().message);
    }
    reports.value()->tests_listed(tests);
    return report_write_errors(*reports.value());
}

// Whether a run of the program counts as skipped: every selected test was ignored or
// skipped itself, and none failed.
bool all_skipped(const RunSummary& summary) {
    return summary.ignored > 0 && summary.passed == 0 && summary.failed == 0 &&
           summary.not_run == 0;
}

// Runs the planned tests into their reports. A console that cannot be written ends
// the run; a file report that cannot be created or written is only reported, so every
// selected test still runs and counts. Until the report is written, a test that ends
// the process its own way fails the run (see ends/unexpected_end_guard.hpp).
int run_planned(const Selection& selection, const ExecuteConfig& execute_with,
                const ReportConfig& report_with, std::optional<int> skip_status) {
    const UnexpectedEndGuard unexpected_end;
    std::optional<ReportOwnsStdout> report_owns_stdout;
    if (report_with.format->machine_readable && !report_with.out) {
        report_owns_stdout.emplace();
    }
    const auto opened = open_reports(
        report_with, report_owns_stdout ? report_owns_stdout->report_fd() : STDOUT_FILENO);
    if (!opened) {
        return fail_with(opened.error().message);
    }
    ReportSet* const reports = opened.value().get();
    const ScopedCutShortReports finished_if_cut_short(*reports);
    const std::size_t strays_before = stray_failure_count();
    RunSummary summary;
    {
        const CaptureScope capture;
        summary =
            execute(selection, execute_with, *reports, [&] { return reports->console_failed(); });
    }
    const bool write_failed = report_write_errors(*reports) != EXIT_PASSED;
    if (const std::size_t strays = stray_failure_count() - strays_before; strays > 0) {
        static_cast<void>(fail_with(
            fmt::format("{} check{} failed on threads not known to belong to a running test "
                        "(reported above)",
                        strays, strays == 1 ? "" : "s")));
        return EXIT_FAILED;
    }
    if (write_failed || summary.failed > 0) {
        return EXIT_FAILED;
    }
    return skip_status && all_skipped(summary) ? *skip_status : EXIT_PASSED;
}

// The status of a run of `registry` under the command line `args`.
// `skip_status` is the status of a run whose selected tests were all ignored or skipped,
// when asked for.
int run(const std::vector<std::string>& args, Registry registry, std::optional<int> skip_status) {
    const WriteSignalsAsErrors write_signals;
    const SigchldDefault sigchld;

    const auto options = parse_command_line(args);
    if (!options) {
        return fail_with(options.error().message);
    }
    if (options.value().help) {
        return print_help(options.value().program);
    }
    if (options.value().logfile) {
        static_cast<void>(write_all(STDERR_FILENO, "warning: `--logfile` is deprecated\n"));
    }
    if (auto unique = check_unique_names(registry); !unique) {
        return fail_with(unique.error().message);
    }
    const auto settings =
        resolve_settings(options.value(), process_env(), available_processors(), fresh_seed());
    if (!settings) {
        return fail_with(settings.error().message);
    }
    const auto selection = plan(registry, options.value(), settings.value());
    if (!selection) {
        return fail_with(selection.error().message);
    }
    const auto report_with =
        report_config(options.value(), settings.value(), ::isatty(STDOUT_FILENO) == 1);
    if (options.value().list) {
        return list_planned(selection.value(), report_with);
    }
    return run_planned(selection.value(), execute_config(options.value(), settings.value()),
                       report_with, skip_status);
}

// The program's status over `registry`, which must hold every test the program defines
// when `check` asks for it; a fault in the tests' definitions stops it either way.
int program_status(const std::vector<std::string>& args, Registry registry, bool check,
                   std::optional<int> skip_status) {
    auto faults = definition_faults();
    if (check) {
        for (const TestDesc* test : missing_from(registry, defined_tests())) {
            faults.push_back(missing_test_message(*test));
        }
    }
    for (const auto& fault : faults) {
        static_cast<void>(fail_with(fault));
    }
    return faults.empty() ? run(args, registry, skip_status) : EXIT_FAILED;
}

// The program's run to its end, as its launcher asked (launcher_requests.hpp): the proof
// of completion removed as the last act, after the streams are flushed, then the status.
// A failed (or skipped) run ends the process with _exit, so that no exit handler a test
// registered can change its status; a passed one returns.
void run_program(const std::vector<std::string>& args, Registry registry, bool check) {
    const auto requests = take_launcher_requests();
    auto marker = requests ? CompletionMarker::create(requests.value().marker)
                           : Expected<CompletionMarker>(requests.error());
    const int status = marker ? program_status(args, registry, check, requests.value().skip_status)
                              : fail_with(marker.error().message);
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    if (marker) {
        marker.value().remove();
    }
    if (status != EXIT_PASSED) {
        ::_exit(status);
    }
}

std::vector<std::string> arguments(int argc, const char* const* argv) {
    return {argv, argv + argc};
}

}  // namespace

int run_tests(const std::vector<std::string>& args, Registry registry) {
    // A caller of run_tests counts a skipped run as passed.
    return run(args, registry, std::nullopt);
}

void test_main(int argc, const char* const* argv) {
    const auto defined = defined_tests();
    run_program(arguments(argc, argv), defined, false);
}

void test_main(int argc, const char* const* argv, Registry registry) {
    run_program(arguments(argc, argv), registry, true);
}

std::vector<const TestDesc*> join_suites(std::initializer_list<Registry> suites) {
    std::vector<const TestDesc*> registry;
    for (const Registry suite : suites) {
        registry.insert(registry.end(), suite.begin(), suite.end());
    }
    std::sort(registry.begin(), registry.end(),
              [](const TestDesc* left, const TestDesc* right) { return left->name < right->name; });
    return registry;
}

void test_main(int argc, const char* const* argv, std::initializer_list<Registry> suites) {
    test_main(argc, argv, join_suites(suites));
}

}  // namespace harness
