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
#include "execute.hpp"
#include "fd_output.hpp"
#include "harness/check.hpp"
#include "harness/main.hpp"
#include "options.hpp"
#include "reports.hpp"
#include "selection.hpp"
#include "settings.hpp"
#include "signals.hpp"

namespace harness {
namespace {

using namespace runner;

constexpr int EXIT_FAILED = 101;

// Shows `message` after "error: " and gives the status of a failed run.
int fail_with(std::string_view message) {
    static_cast<void>(write_all(STDERR_FILENO, fmt::format("error: {}\n", message)));
    return EXIT_FAILED;
}

// Writes `text` to stdout: status 0, or the failed status with the write error shown.
int print(std::string_view text) {
    FdOutput out(STDOUT_FILENO, false);
    out.stream() << text;
    const auto flushed = out.flush();
    return flushed ? 0 : fail_with(console_failure(flushed.error()));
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
    Selection selection = select_tests(registry, options);
    if (settings.shard) {
        apply_shard(selection, *settings.shard);
        if (settings.shard->status_file) {
            if (auto touched = touch(*settings.shard->status_file); !touched) {
                const Error& error = touched.error();
                return Error{error.kind, error.os_code,
                             fmt::format("cannot touch the shard status file: {}", error.debug())};
            }
        }
    }
    if (settings.shuffle_seed) {
        shuffle_tests(selection, *settings.shuffle_seed);
    }
    return selection;
}

std::string test_list(const Selection& selection) {
    std::string text;
    for (const auto& planned : selection.tests) {
        text += fmt::format("{}: test\n", planned.desc->name);
    }
    const std::size_t count = selection.tests.size();
    if (count > 0) {
        text += '\n';
    }
    text += fmt::format("{} {}, 0 benchmarks\n", count, count == 1 ? "test" : "tests");
    return text;
}

RunConfig run_config(const Options& options, const Settings& settings) {
    RunConfig config;
    config.threads = settings.threads;
    config.capture = settings.capture;
    config.fail_fast = options.fail_fast;
    config.in_main_thread = options.run_in_main_thread;
    config.ensure_time = options.ensure_time;
    config.thresholds = settings.thresholds;
    config.shuffle_seed = settings.shuffle_seed;
    return config;
}

// Runs the planned tests into their reports. A console that cannot be written ends
// the run; a file report that cannot is only reported, so every selected test still
// runs and counts.
int run_planned(const Selection& selection, const Options& options, const Settings& settings) {
    auto opened = open_reports(options, settings);
    if (!opened) {
        return fail_with(opened.error().message);
    }
    ReportSet& reports = *opened.value();
    RunSummary summary;
    {
        const CaptureScope capture;
        summary = execute(selection, run_config(options, settings), reports,
                          [&] { return reports.console_failed(); });
    }
    for (const auto& failure : reports.failures()) {
        static_cast<void>(fail_with(failure.message));
    }
    return summary.failed == 0 && reports.failures().empty() ? 0 : EXIT_FAILED;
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
        return print(help_text(options.value().program));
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
    if (options.value().list) {
        return print(test_list(selection.value()));
    }
    return run_planned(selection.value(), options.value(), settings.value());
}

void test_main(int argc, const char* const* argv, Registry registry) {
    std::vector<std::string> args(argv, argv + argc);
    const int status = run_tests(args, registry);
    if (status != 0) {
        std::exit(status);
    }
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
