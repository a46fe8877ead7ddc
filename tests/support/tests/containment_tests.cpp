// What a test starts ends with it: a run's leftovers (in its group, or escaped from it)
// end with the run's sandbox, or with the run itself when it belongs to none, and the
// end of one sandbox touches no other sandbox's processes.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/test.hpp"
#include "support/command.hpp"
#include "support/env_lock.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/runner.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

support::VeskCommand child(std::vector<std::string> args, const fs::path& sandbox = {}) {
    support::VeskCommand command;
    command.program = SUPPORT_CHILD_PATH;
    command.args = std::move(args);
    command.sandbox = sandbox;
    return command;
}

// The process that a "leave" or "pause" child named in `pid_file`, once it is there.
pid_t pid_in(const fs::path& pid_file) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 1000; ++i) {
        if (auto text = support::read_file(pid_file)) {
            return static_cast<pid_t>(std::stol(text.value()));
        }
        std::this_thread::sleep_for(10ms);
    }
    harness::fail(fmt::format("no pid in {} within 10 s", pid_file.native()));
}

// "running", "unreaped" (ended, its parent has not taken its status) or "gone".
std::string state_of(pid_t pid) {
    const auto text = support::read_file(fmt::format("/proc/{}/stat", pid));
    const auto stat = text ? support::parse_process_stat(text.value()) : std::nullopt;
    if (!stat) {
        return "gone";
    }
    return stat->alive() ? "running" : "unreaped";
}

// A run that leaves a process behind, in its group or in a session of its own (as a
// daemon does): with a sandbox, the process runs on until the sandbox is released; with
// none, until the run returns. Either way it is gone, reaped, afterwards.
QOR_TEST(what_a_run_leaves_ends_with_its_sandbox_or_with_the_run, .module = "containment::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    for (const bool owned : {true, false}) {
        for (const bool escape : {false, true}) {
            const auto label = fmt::format("owned by a sandbox: {}, escaping: {}", owned, escape);
            pid_t left = 0;
            {
                const auto sandbox = support::Sandbox::create();
                const auto pid_file = sandbox.path() / "left";
                std::vector<std::string> args{"leave", pid_file.native()};
                if (escape) {
                    args.emplace_back("escape");
                }
                const auto output = harness::expect(
                    support::run_output(child(args, owned ? sandbox.path() : fs::path())));
                QOR_CHECK_MSG(output.status.success(), "{}: {}", label, output.status);
                left = pid_in(pid_file);
                QOR_CHECK_EQ(state_of(left), owned ? "running" : "gone", "{}: after the run",
                             label);
            }
            QOR_CHECK_EQ(state_of(left), "gone", "{}: after the sandbox", label);
        }
    }
}

// Two sandboxes at once, one with a child still running: the release of the other ends
// only what belongs to it, and the running child's status is still its runner's to read
// (never reaped by another).
QOR_TEST(ending_one_sandbox_leaves_the_processes_of_another, .module = "containment::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto kept = support::Sandbox::create();
    harness::expect(
        support::run_output(child({"leave", (kept.path() / "left").native()}, kept.path())));
    const pid_t kept_left = pid_in(kept.path() / "left");

    std::optional<harness::Expected<support::CommandOutput>> paused;
    std::thread runner([&] {
        paused =
            support::run_output(child({"pause", (kept.path() / "paused").native()}, kept.path()));
    });
    const pid_t paused_pid = pid_in(kept.path() / "paused");
    pid_t ended_left = 0;
    {
        const auto ended = support::Sandbox::create();
        harness::expect(support::run_output(
            child({"leave", (ended.path() / "left").native(), "escape"}, ended.path())));
        ended_left = pid_in(ended.path() / "left");
    }
    QOR_SOFT_CHECK_EQ(state_of(ended_left), "gone");
    QOR_SOFT_CHECK_EQ(state_of(kept_left), "running");
    QOR_SOFT_CHECK_EQ(state_of(paused_pid), "running");
    ::kill(paused_pid, SIGTERM);
    runner.join();
    QOR_CHECK(paused.has_value());
    QOR_CHECK_EQ(harness::expect(std::move(*paused)).status.signal(), std::optional(SIGTERM));
}

QOR_TEST(process_stat_lines_are_read_to_the_last_parenthesis, .module = "containment::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string_view text;
        std::optional<support::ProcessStat> stat;
    };
    const Case cases[] = {
        {"42 (sh) S 1 42 42 0 -1 4194560\n", support::ProcessStat{42, 'S', 1, 42}},
        // A name may hold spaces and ") (": the state follows the last ')'.
        {"7 (a) (b) Z 1 9 0) R 3 5 5 0\n", support::ProcessStat{7, 'R', 3, 5}},
        {"8 () Z 2 8\n", support::ProcessStat{8, 'Z', 2, 8}},
        {"", std::nullopt},
        {"x (sh) S 1 2", std::nullopt},
        {"9 sh S 1 2", std::nullopt},
        {"9 (sh) S 1", std::nullopt},
        {"9 (sh)", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = support::parse_process_stat(text);
        QOR_CHECK_EQ(parsed.has_value(), expected.has_value(), "{}", harness::quoted(text));
        if (parsed) {
            QOR_CHECK_EQ(
                std::tuple(parsed->pid, parsed->state, parsed->parent, parsed->group),
                std::tuple(expected->pid, expected->state, expected->parent, expected->group), "{}",
                harness::quoted(text));
        }
    }
}

}  // namespace
