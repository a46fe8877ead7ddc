// The run: command line, settings, selection, then help, list or the tests with their
// reports; the exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "capture.hpp"
#include "configs.hpp"
#include "definitions.hpp"
#include "fd_output.hpp"
#include "harness/check.hpp"
#include "harness/main.hpp"
#include "qor/text/display.hpp"
#include "signals.hpp"
#include "unexpected_end.hpp"

namespace harness {
namespace {

using namespace detail;

constexpr int EXIT_FAILED = 101;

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
    return flushed ? 0 : fail_with(console_failure(flushed.error(), "the help"));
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
    return errors.empty() ? 0 : EXIT_FAILED;
}

// --list: the planned tests through the console report.
int list_planned(const Selection& selection, const ReportConfig& config) {
    std::vector<const TestDesc*> tests;
    tests.reserve(selection.tests.size());
    for (const auto& planned : selection.tests) {
        tests.push_back(planned.desc);
    }
    const auto reports = open_console_report(config, "the list of tests");
    reports->tests_listed(tests);
    return report_write_errors(*reports);
}

// Runs the planned tests into their reports. A console that cannot be written ends
// the run; a file report that cannot be created or written is only reported, so every
// selected test still runs and counts. Until the report is written, a test that ends
// the process its own way fails the run (see unexpected_end.hpp).
int run_planned(const Selection& selection, const ExecuteConfig& execute_with,
                const ReportConfig& report_with) {
    const UnexpectedEndGuard unexpected_end;
    const auto reports = open_reports(report_with);
    RunSummary summary;
    {
        const CaptureScope capture;
        summary =
            execute(selection, execute_with, *reports, [&] { return reports->console_failed(); });
    }
    const int written = report_write_errors(*reports);
    return summary.failed == 0 && written == 0 ? 0 : EXIT_FAILED;
}

// The program's status over `registry`, which must hold every test the program defines.
int checked_run(const std::vector<std::string>& args, Registry registry) {
    const auto defined = defined_tests();
    const auto missing = missing_from(registry, defined);
    for (const TestDesc* test : missing) {
        static_cast<void>(fail_with(missing_test_message(*test)));
    }
    return missing.empty() ? run_tests(args, registry) : EXIT_FAILED;
}

// Returns when the run passed; ends the process with its status otherwise.
void exit_unless_passed(int status) {
    if (status != 0) {
        std::exit(status);
    }
}

std::vector<std::string> arguments(int argc, const char* const* argv) {
    return {argv, argv + argc};
}

}  // namespace

int run_tests(const std::vector<std::string>& args, Registry registry) {
    const SigpipeAsError sigpipe;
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
                       report_with);
}

void test_main(int argc, const char* const* argv) {
    const auto defined = defined_tests();
    exit_unless_passed(run_tests(arguments(argc, argv), defined));
}

void test_main(int argc, const char* const* argv, Registry registry) {
    exit_unless_passed(checked_run(arguments(argc, argv), registry));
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
