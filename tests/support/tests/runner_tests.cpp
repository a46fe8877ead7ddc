#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/environment.hpp"
#include "harness/test.hpp"
#include "interrupt_cleanups.hpp"
#include "support/command.hpp"
#include "support/env.hpp"
#include "support/env_lock.hpp"
#include "support/files.hpp"
#include "support/runner.hpp"
#include "support/sandbox.hpp"
#include "support/unique_fd.hpp"

namespace {

using namespace std::string_literals;

const std::string CHILD = SUPPORT_CHILD_PATH;

support::VeskCommand child(std::vector<std::string> args) {
    support::VeskCommand command;
    command.program = CHILD;
    command.args = std::move(args);
    return command;
}

std::string flood_text(std::size_t size, char first) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(first + i % 26);
    }
    return text;
}

QOR_TEST(run_output_applies_environment_changes_in_order, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const harness::ScopedEnv var({{"SUPPORT_PROBE_VAR", "inherited"s}});
    // A change touches its own name only, not the names it begins (HOME, HOMEBREW_PREFIX).
    const harness::ScopedEnv longer({{"SUPPORT_PROBE_VAR_LONGER", "kept"s}});
    using Change = std::pair<std::string_view, std::optional<std::string>>;
    struct Case {
        std::vector<Change> changes;
        std::string_view seen;
    };
    const Case cases[] = {
        {{}, "SUPPORT_PROBE_VAR=inherited\n"},
        {{{"remove", std::nullopt}, {"set", "later"s}}, "SUPPORT_PROBE_VAR=later\n"},
        {{{"set", "first"s}, {"remove", std::nullopt}}, "SUPPORT_PROBE_VAR unset\n"},
        {{{"set", "first"s}, {"set", "second"s}}, "SUPPORT_PROBE_VAR=second\n"},
        {{{"set", ""s}}, "SUPPORT_PROBE_VAR=\n"},
    };
    for (const auto& [changes, seen_text] : cases) {
        const std::string seen = std::string(seen_text) + "SUPPORT_PROBE_VAR_LONGER=kept\n";
        auto command = child({"env", "SUPPORT_PROBE_VAR", "SUPPORT_PROBE_VAR_LONGER"});
        for (const auto& [kind, value] : changes) {
            if (value) {
                command.set_env("SUPPORT_PROBE_VAR", *value);
            } else {
                command.remove_env("SUPPORT_PROBE_VAR");
            }
        }
        const auto output = harness::expect(support::run_output(command));
        QOR_CHECK_EQ(output.stdout_bytes, seen);
        // The changes are the child's alone.
        QOR_CHECK_EQ(support::env::read("SUPPORT_PROBE_VAR"), std::optional("inherited"s));
    }
}

QOR_TEST(run_output_drains_both_streams_of_a_flooding_child, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    constexpr std::size_t SIZE = 6 * 1024 * 1024 + 123;
    const auto output =
        harness::expect(support::run_output(child({"flood", std::to_string(SIZE)})));
    QOR_CHECK(output.status.success());
    QOR_CHECK_EQ(output.stdout_bytes.size(), SIZE);
    QOR_CHECK_EQ(output.stderr_bytes.size(), SIZE);
    QOR_CHECK_MSG(output.stdout_bytes == flood_text(SIZE, 'a'), "stdout bytes differ");
    QOR_CHECK_MSG(output.stderr_bytes == flood_text(SIZE, 'A'), "stderr bytes differ");
}

// The payload is written while the output is read: a child that echoes a payload
// larger than both pipe buffers would otherwise stall with its parent.
QOR_TEST(run_output_feeds_the_payload_while_reading, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    auto command = child({"echo"});
    const std::string payload = flood_text(4 * 1024 * 1024 + 7, '0');
    command.set_payload(payload);
    const auto echoed = harness::expect(support::run_output(command));
    QOR_CHECK_MSG(echoed.stdout_bytes == payload, "echoed {} of {} bytes",
                  echoed.stdout_bytes.size(), payload.size());

    // Without a payload the child's stdin is closed at once.
    const auto empty = harness::expect(support::run_output(child({"echo"})));
    QOR_CHECK(empty.status.success());
    QOR_CHECK_EQ(empty.stdout_bytes, "");
}

// A child that never reads its input: the payload is dropped without ending this
// program through SIGPIPE, and the child's output is complete.
QOR_TEST(run_output_survives_a_child_that_ignores_its_input, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const std::string payload(std::size_t{16} << 20, 'p');
    for (const auto& args :
         {std::vector<std::string>{"exit", "3"}, std::vector<std::string>{"flood", "1048576"}}) {
        auto command = child(args);
        command.set_payload(payload);
        const auto output = harness::expect(support::run_output(command));
        if (args.front() == "exit") {
            QOR_CHECK_EQ(output.status.code(), std::optional(3));
        } else {
            QOR_CHECK(output.status.success());
            QOR_CHECK_EQ(output.stdout_bytes.size(), 1048576U);
            QOR_CHECK_EQ(output.stderr_bytes.size(), 1048576U);
        }
    }
}

// The runner's EPIPE branch: SIGPIPE raised by a write to a child that has gone is
// taken off before the caller's signal mask comes back. Were it left pending, it
// would be delivered the moment the mask is restored: with the default action that
// ends this whole program, so the test counts deliveries with a handler instead.
std::atomic<int> sigpipes_delivered{0};
extern "C" void count_sigpipe(int /*signal*/) {
    sigpipes_delivered.fetch_add(1);
}

QOR_TEST(run_output_leaves_no_sigpipe_pending, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    struct sigaction counting {};
    counting.sa_handler = count_sigpipe;
    sigemptyset(&counting.sa_mask);
    struct sigaction previous {};
    QOR_CHECK_EQ(::sigaction(SIGPIPE, &counting, &previous), 0);
    sigpipes_delivered = 0;
    auto command = child({"exit", "0"});
    command.set_payload(std::string(std::size_t{16} << 20, 'p'));
    const auto output = support::run_output(command);
    const int delivered = sigpipes_delivered.load();
    ::sigaction(SIGPIPE, &previous, nullptr);
    QOR_CHECK(harness::expect(output).status.success());
    QOR_CHECK_EQ(delivered, 0, "SIGPIPE delivered after run_output returned");
}

QOR_TEST(run_output_reports_how_the_child_ended, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto exited = harness::expect(support::run_output(child({"exit", "42"})));
    QOR_CHECK_EQ(exited.status.code(), std::optional(42));
    QOR_CHECK_EQ(exited.status.to_string(), "exit status: 42");
    const auto killed = harness::expect(support::run_output(child({"kill"})));
    QOR_CHECK_EQ(killed.status.signal(), std::optional(9));
    QOR_CHECK(!killed.status.success());
}

QOR_TEST(run_output_returns_an_error_when_nothing_can_start, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    struct Case {
        std::filesystem::path program;
        int os_code;
    };
    const Case cases[] = {{sandbox.path() / "no-such-program", ENOENT}, {sandbox.path(), EACCES}};
    for (const auto& [program, os_code] : cases) {
        support::VeskCommand command;
        command.program = program;
        const auto output = support::run_output(command);
        QOR_CHECK(!output.ok());
        QOR_CHECK_EQ(output.error().os_code, os_code, "{}", program.native());
        QOR_CHECK_MSG(
            output.error().message.find(harness::quoted(program.native())) != std::string::npos,
            "error does not name the program: {}", output.error().message);
    }
    // The program is the file it names: a bare name is not looked for on PATH.
    {
        support::VeskCommand command;
        command.program = "sh";
        const auto output = support::run_output(command);
        QOR_CHECK_MSG(!output.ok(), "a bare \"sh\" ran: {}", output.value().status);
        QOR_CHECK_EQ(output.error().os_code, ENOENT);
    }
    auto bad_change = child({"env"});
    bad_change.set_env("A=B", "x");
    QOR_CHECK_EQ(support::run_output(bad_change).error().kind, harness::ErrorKind::InvalidInput);
}

// Neither the runner's own pipe ends nor descriptors that this process holds open
// without close-on-exec (as a launcher leaves them) reach the child.
QOR_TEST(run_output_passes_only_the_three_streams, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const support::UniqueFd inheritable(::open("/dev/null", O_RDONLY));
    QOR_CHECK(inheritable.valid());
    auto command = child({"fds"});
    command.set_payload("unread");
    const auto output = harness::expect(support::run_output(command));
    QOR_CHECK(output.status.success());
    QOR_CHECK_EQ(output.stdout_bytes, "", "descriptors open in the child beyond 0, 1 and 2");
}

// SIGCHLD at SIG_IGN has the system reap children itself, and no wait can read a
// status: that is an error, never an exit status of 0.
QOR_TEST(run_output_fails_when_the_child_cannot_be_waited_for, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    QOR_CHECK_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    const auto output = support::run_output(child({"exit", "3"}));
    ::sigaction(SIGCHLD, &previous, nullptr);
    QOR_CHECK_MSG(!output.ok(), "a child that nobody could wait for reported {}",
                  output.value().status);
    QOR_CHECK_EQ(output.error().os_code, ECHILD);
    QOR_CHECK_MSG(output.error().message.starts_with(
                      fmt::format("wait for {} (pid ", harness::quoted(CHILD))),
                  "error does not say what failed: {}", output.error().message);
}

// An interrupted run kills a child that is still running: run_output returns with the
// child ended by SIGKILL. A helper thread plays the interrupt once the child is up;
// should no cleanup kill it, the thread ends it with SIGTERM after a while, so that the
// test fails instead of hanging.
QOR_TEST(an_interrupt_kills_the_running_child, .module = "runner::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    const auto pid_file = sandbox.path() / "pid";
    std::atomic<bool> returned{false};
    std::thread interrupter([&] {
        using namespace std::chrono_literals;
        std::optional<pid_t> pid;
        for (int i = 0; i < 1000 && !pid && !returned; ++i) {
            std::this_thread::sleep_for(10ms);
            if (auto text = support::read_file(pid_file)) {
                pid = static_cast<pid_t>(std::stol(text.value()));
            }
        }
        if (!pid) {
            return;  // the child never came up: run_output returns with its status
        }
        support::testing::run_interrupt_cleanups();
        for (int i = 0; i < 1000 && !returned; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        if (!returned) {
            ::kill(*pid, SIGTERM);
        }
    });
    const auto output = support::run_output(child({"pause", pid_file.native()}));
    returned = true;
    interrupter.join();
    QOR_CHECK_EQ(harness::expect(output).status.signal(), std::optional(SIGKILL));
}

}  // namespace
