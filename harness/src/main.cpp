// The harness entry: command line, settings, selection, then list, help or run.
#include "harness/main.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "capture.hpp"
#include "execute.hpp"
#include "fd_output.hpp"
#include "harness/check.hpp"
#include "options.hpp"
#include "reporters/report_factory.hpp"
#include "reporters/reporter.hpp"
#include "selection.hpp"
#include "settings.hpp"

namespace harness {
namespace {

using namespace runner;

constexpr int EXIT_FAILED = 101;

extern "C" void ignore_signal(int /*signal*/) {}

// Turns SIGPIPE into an EPIPE write error while the run lasts, so that a closed
// stdout is reported instead of killing the process. A handler (not SIG_IGN) is used
// because exec resets handlers to the default: children of the tests keep theirs.
class SigpipeAsError {
  public:
    SigpipeAsError() {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        installed_ = ::sigaction(SIGPIPE, &action, &previous_) == 0;
    }
    ~SigpipeAsError() {
        if (installed_) {
            ::sigaction(SIGPIPE, &previous_, nullptr);
        }
    }
    SigpipeAsError(const SigpipeAsError&) = delete;
    SigpipeAsError& operator=(const SigpipeAsError&) = delete;

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

// An ignored SIGCHLD survives exec, and with it the system reaps children itself:
// every wait of a test then fails and no exit status can be read. A launcher that
// ignores it (some CI runners and daemons do) gets the default back while the run
// lasts.
class SigchldDefault {
  public:
    SigchldDefault() {
        struct sigaction current {};
        if (::sigaction(SIGCHLD, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) {
            return;
        }
        struct sigaction reset {};
        reset.sa_handler = SIG_DFL;
        sigemptyset(&reset.sa_mask);
        installed_ = ::sigaction(SIGCHLD, &reset, &previous_) == 0;
    }
    ~SigchldDefault() {
        if (installed_) {
            ::sigaction(SIGCHLD, &previous_, nullptr);
        }
    }
    SigchldDefault(const SigchldDefault&) = delete;
    SigchldDefault& operator=(const SigchldDefault&) = delete;

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

void print_error(std::string_view message) {
    write_all(STDERR_FILENO, fmt::format("error: {}\n", message));
}

std::string errno_text(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

int report_io_error(int code) {
    print_error(fmt::format("io error when listing tests: {}", errno_text(code)));
    return EXIT_FAILED;
}

std::uint64_t fresh_seed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

std::optional<std::string> duplicate_name(Registry registry) {
    std::set<std::string_view> names;
    for (const TestDesc* test : registry) {
        if (!names.insert(test->name).second) {
            return std::string(test->name);
        }
    }
    return std::nullopt;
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

int list_tests(const Selection& selection) {
    FdOutput out(STDOUT_FILENO, false);
    for (const auto& planned : selection.tests) {
        out.stream() << planned.desc->name << ": test\n";
    }
    const std::size_t count = selection.tests.size();
    if (count > 0) {
        out.stream() << '\n';
    }
    out.stream() << fmt::format("{} {}, 0 benchmarks\n", count, count == 1 ? "test" : "tests");
    const int error = out.flush();
    return error == 0 ? 0 : report_io_error(error);
}

}  // namespace

int run_tests(const std::vector<std::string>& args, Registry registry) {
    const SigpipeAsError sigpipe;
    const SigchldDefault sigchld;

    auto parsed = parse_command_line(args);
    if (!parsed) {
        print_error(parsed.error().message);
        return EXIT_FAILED;
    }
    const Options& options = parsed.value();

    if (options.help) {
        FdOutput out(STDOUT_FILENO, false);
        out.stream() << help_text(options.program);
        const int error = out.flush();
        return error == 0 ? 0 : report_io_error(error);
    }
    if (options.logfile) {
        write_all(STDERR_FILENO, "warning: `--logfile` is deprecated\n");
    }
    if (const auto name = duplicate_name(registry)) {
        print_error(fmt::format("two tests are registered under the name `{}`", *name));
        return EXIT_FAILED;
    }

    const auto settings_or =
        resolve_settings(options, process_env(), available_processors(), fresh_seed());
    if (!settings_or) {
        print_error(settings_or.error().message);
        return EXIT_FAILED;
    }
    const Settings& settings = settings_or.value();

    Selection selection = select_tests(registry, options);
    if (settings.shard) {
        apply_shard(selection, *settings.shard);
        if (settings.shard->status_file) {
            if (auto touched = touch(*settings.shard->status_file); !touched) {
                print_error(
                    fmt::format("cannot touch the shard status file: {}", touched.error().debug()));
                return EXIT_FAILED;
            }
        }
    }
    if (settings.shuffle_seed) {
        shuffle_tests(selection, *settings.shuffle_seed);
    }

    if (options.list) {
        return list_tests(selection);
    }

    auto reports = open_reports(options, settings);
    if (!reports) {
        print_error(reports.error().message);
        return EXIT_FAILED;
    }
    ReportSet& set = *reports.value();

    RunConfig config;
    config.threads = settings.threads;
    config.capture = settings.capture;
    config.fail_fast = options.fail_fast;
    config.in_main_thread = options.run_in_main_thread;
    config.ensure_time = options.ensure_time;
    config.thresholds = settings.thresholds;
    config.shuffle_seed = settings.shuffle_seed;

    RunSummary summary;
    {
        const CaptureScope capture;
        // A console that cannot be written ends the run; a file report that cannot is
        // only reported, so every selected test still runs and counts.
        summary = execute(selection, config, set.reporter(), [&] { return set.console_failed(); });
    }
    for (const auto& failure : set.failures()) {
        if (failure.is_console) {
            static_cast<void>(report_io_error(failure.code));
        } else {
            print_error(fmt::format("cannot write {}: {}", failure.what, errno_text(failure.code)));
        }
    }
    return summary.failed == 0 && set.failures().empty() ? 0 : EXIT_FAILED;
}

void test_main(int argc, const char* const* argv, Registry registry) {
    std::vector<std::string> args(argv, argv + argc);
    const int status = run_tests(args, registry);
    if (status != 0) {
        std::exit(status);
    }
}

}  // namespace harness
