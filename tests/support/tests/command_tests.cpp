/*
 * Checks how a command for the tool is put together and run: finding the program, wrapping it in
 * an optional runner, setting its arguments and environment, and reading its exit status. The
 * lookup steps are tested as functions of plain values, without touching the environment. The
 * tests that do change variables take ENV_LOCK first, then point QOR_BIN_EXE_vesk at a small child
 * program or unset it. Most of them only inspect the command that was built; the last one runs it
 * and compares what the child printed about its arguments, variables and stdin.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "harness/environment.hpp"
#include "harness/test.hpp"
#include "support/command.hpp"
#include "support/env_guard.hpp"
#include "support/env_lock.hpp"
#include "support/exit_status.hpp"
#include "support/lookup.hpp"
#include "support/runner.hpp"
#include "support/sandbox.hpp"

namespace {

// The message of the failure that `step` raises; empty when it raises none.
template <class Step>
std::string failure_of(Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (const harness::Failure& failure) {
        // An exception of another type is not caught here and reaches the calling test.
        return failure.message();
    }
    // An empty result can't equal an expected message, so a step that wrongly succeeds still fails
    // the comparison in its test.
    return {};
}

namespace fs = std::filesystem;
using namespace std::string_literals;

// Set by a macro when the tests are compiled. It names a real regular file, which locate_vesk
// insists on, and a program that reports what it was given.
const std::string CHILD = SUPPORT_CHILD_PATH;

// "NAME=value" or "-NAME" per change, in order.
std::vector<std::string> describe(const std::vector<support::EnvChange>& changes) {
    std::vector<std::string> out;
    out.reserve(changes.size());
    for (const auto& change : changes) {
        out.push_back(change.value ? change.name + "=" + *change.value : "-" + change.name);
    }
    return out;
}

// The last line gets its line feed too, as the child ends each line it prints with one.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

QOR_TEST(exit_status_reads_wait_statuses, .module = "command::tests",
         .kind = harness::TestKind::Unit) {
    // In each case exactly one of code and signal is set, because a process either exits or is
    // ended by a signal.
    struct Case {
        int wait_status;
        bool success;
        std::optional<int> code;
        std::optional<int> signal;
        std::string_view text;
    };
    // These are raw wait statuses: the exit code sits in the second byte and the signal in the low
    // seven bits. So 3 << 8 is 768 and means exit code 3, while 11 | 0x80 is 139 and still means
    // signal 11, as the core dump bit is not part of the number.
    const Case cases[] = {
        {0, true, 0, std::nullopt, "exit status: 0"},
        {3 << 8, false, 3, std::nullopt, "exit status: 3"},
        {255 << 8, false, 255, std::nullopt, "exit status: 255"},
        {9, false, std::nullopt, 9, "signal: 9 (SIGKILL)"},
        {11 | 0x80, false, std::nullopt, 11, "signal: 11 (SIGSEGV)"},  // core dumped
    };
    for (const auto& [wait_status, success, code, signal, text] : cases) {
        const auto status = support::ExitStatus::from_wait_status(wait_status);
        QOR_CHECK_EQ(status.success(), success, "{}", text);
        QOR_CHECK_EQ(status.code(), code, "{}", text);
        QOR_CHECK_EQ(status.signal(), signal, "{}", text);
        QOR_CHECK_EQ(status.to_string(), text);
        // The fmt formatter must give the same text as to_string.
        QOR_CHECK_EQ(fmt::format("{}", status), text);
    }
}

QOR_TEST(lookup_steps_find_name_and_split, .module = "command::tests",
         .kind = harness::TestKind::Unit) {
    using support::lookup::vesk_beside;
    // The tool is expected in the program's own folder, except that a folder named exactly "deps"
    // is stepped out of. The third path shows that a name merely starting with "deps" does not
    // count.
    QOR_CHECK_EQ(vesk_beside("/a/b/prog").native(), "/a/b/vesk");
    QOR_CHECK_EQ(vesk_beside("/a/deps/prog").native(), "/a/vesk");
    QOR_CHECK_EQ(vesk_beside("/a/deps2/prog").native(), "/a/deps2/vesk");

    // The prefix is cut off and the names come back sorted, so "alpha" precedes "zed" although it
    // was given later. PATH lacks the prefix and the last entry has no "=", so neither is listed.
    const auto known = support::lookup::known_executables(
        {"QOR_BIN_EXE_zed=/z", "PATH=/bin", "QOR_BIN_EXE_alpha=/a", "QOR_BIN_EXE_odd"});
    QOR_CHECK_EQ(known, (std::vector<std::string>{"alpha", "zed"}));
    // The failure names the path it tried, or says that it had none to try.
    QOR_CHECK_EQ(support::lookup::unset_variable_message(known, fs::path("/a/b/vesk")),
                 "environment variable `QOR_BIN_EXE_vesk` is not set and there is no vesk at "
                 "\"/a/b/vesk\"; executables known to this build: \"alpha\", \"zed\"");
    // The names come from the environment: one that would steer a terminal is escaped.
    const auto steering =
        support::lookup::unset_variable_message({"\x1b]0;OWNED\x07"}, fs::path("/a/b/vesk"));
    QOR_CHECK_MSG(steering.find('\x1b') == std::string::npos &&
                      steering.ends_with(harness::quoted("\x1b]0;OWNED\x07")),
                  "{}", harness::quoted(steering));
    // With no executable known, the message ends in a hint about the lookup instead of a list of
    // names.
    QOR_CHECK_EQ(support::lookup::unset_variable_message({}, fs::path("/a/b/vesk")),
                 "environment variable `QOR_BIN_EXE_vesk` is not set and there is no vesk at "
                 "\"/a/b/vesk\" (the lookup beside the test program works only in a test program "
                 "built apart from the tool)");
    // Here nullopt stands for a test program whose own path could not be read, so there is no
    // tried path to name.
    QOR_CHECK_EQ(support::lookup::unset_variable_message({}, std::nullopt),
                 "environment variable `QOR_BIN_EXE_vesk` is not set and the path of this program "
                 "cannot be read (the lookup beside the test program works only in a test program "
                 "built apart from the tool)");

    using Pieces = std::vector<std::string>;
    // The text is cut at each single space, so two spaces in a row leave an empty piece between
    // them, as the next check shows.
    QOR_CHECK_EQ(support::lookup::split_runner("valgrind -q"), (Pieces{"valgrind", "-q"}));
    QOR_CHECK_EQ(support::lookup::split_runner("a  b"), (Pieces{"a", "", "b"}));
    QOR_CHECK_EQ(support::lookup::split_runner("solo"), (Pieces{"solo"}));
}

// As exec searches PATH, but to an absolute path decided before the spawn.
QOR_TEST(find_program_searches_path_as_exec_does, .module = "command::tests",
         .kind = harness::TestKind::Unit) {
    // The search takes its executable test as a parameter, so this list stands in for the file
    // system and none of these paths has to exist.
    const std::vector<std::string> executables{"/opt/a/tool", "/opt/b/tool", "/work/here/tool",
                                               "/work/here/rel/tool"};
    // The candidate is normalized for the comparison only: "/work/here/./tool" matches
    // "/work/here/tool" here, yet the result is expected to keep its "./".
    const auto is_executable = [&](const fs::path& path) {
        return std::find(executables.begin(), executables.end(),
                         path.lexically_normal().native()) != executables.end();
    };
    struct Case {
        std::string_view program;
        std::string_view path_list;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"tool", "/opt/a:/opt/b", "/opt/a/tool"},
        {"tool", "/opt/none:/opt/b", "/opt/b/tool"},
        {"tool", "/opt/none", std::nullopt},
        {"tool", ":/opt/a", "/work/here/tool"},         // an empty entry is the working directory
        {"tool", "rel:/opt/a", "/work/here/rel/tool"},  // relative entries: against it too
        {"./tool", "/opt/a", "/work/here/./tool"},      // a slash: no search, made absolute
        {"sub/tool", "/opt/a", "/work/here/sub/tool"},
        {"/abs/tool", "/opt/a", "/abs/tool"},
        {"", "/opt/a", std::nullopt},
    };
    for (const auto& [program, path_list, found] : cases) {
        // "/work/here" plays the working directory, which keeps the result independent of where
        // the tests are started.
        const auto result =
            support::lookup::find_program(program, path_list, "/work/here", is_executable);
        QOR_CHECK_EQ(result ? std::optional(result->native()) : std::nullopt, found, "{} in {}",
                     program, path_list);
    }
}

QOR_TEST(locate_vesk_takes_the_variable_and_requires_a_regular_file, .module = "command::tests",
         .kind = harness::TestKind::Unit) {
    // The environment belongs to the whole process. The lock is declared first and so destroyed
    // last, after the variable guards below it.
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    {
        const harness::ScopedEnv vesk({{"QOR_BIN_EXE_vesk", CHILD}});
        QOR_CHECK_EQ(support::locate_vesk().native(), CHILD);
    }
    // A relative path (a bare name too) is made absolute against the working directory:
    // what was checked is what runs, never a namesake found on PATH.
    {
        const auto relative = fs::relative(CHILD);
        const harness::ScopedEnv vesk({{"QOR_BIN_EXE_vesk", relative.native()}});
        // Joined without normalizing, so a ".." in the relative path has to remain in the result.
        QOR_CHECK_EQ(support::locate_vesk().native(), (fs::current_path() / relative).native());
    }
    // The first path exists but is a directory, the second does not exist; both must be reported
    // as NotFound with the quoted path.
    for (const auto& bad : {sandbox.path(), sandbox.path() / "missing"}) {
        const harness::ScopedEnv vesk({{"QOR_BIN_EXE_vesk", bad.native()}});
        try {
            static_cast<void>(support::locate_vesk());
            // The text of this failure would not pass the message check below either.
            harness::fail(fmt::format("{} was accepted", bad.native()));
        } catch (const harness::Failure& failure) {
            QOR_CHECK_MSG(
                failure.message().starts_with("vesk binary must be built") &&
                    failure.message().find("NotFound") != std::string::npos &&
                    failure.message().find(harness::quoted(bad.native())) != std::string::npos,
                "unexpected failure: {}", failure.message());
        }
    }
}

// Without the variable the tool is looked for beside this program: found when the
// whole project is built, otherwise the failure names the other known executables.
QOR_TEST(locate_vesk_without_the_variable_looks_beside_the_program, .module = "command::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const harness::ScopedEnv vesk({{"QOR_BIN_EXE_vesk", std::nullopt}});
    // Gives the environment at least one known executable, so the failure message has a name to
    // list.
    const harness::ScopedEnv other({{"QOR_BIN_EXE_support_child", CHILD}});
    // The link leads to the running test program, the same starting point the lookup is expected
    // to use.
    const auto beside = support::lookup::vesk_beside(fs::read_symlink("/proc/self/exe"));
    if (fs::exists(beside)) {
        QOR_CHECK_EQ(support::locate_vesk().native(), beside.native());
        return;
    }
    try {
        static_cast<void>(support::locate_vesk());
        harness::fail("a missing tool was found");
    } catch (const harness::Failure& failure) {
        std::vector<std::string_view> entries;
        // The expected message is built from the real environment, because other variables with
        // the prefix may be set depending on how the tests were started. The views point into
        // environ and hold only while no variable changes.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            entries.emplace_back(*entry);
        }
        QOR_CHECK_EQ(failure.message(), support::lookup::unset_variable_message(
                                            support::lookup::known_executables(entries), beside));
    }
}

QOR_TEST(builders_set_arguments_and_environment_changes, .module = "command::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const harness::ScopedEnv vesk({{"QOR_BIN_EXE_vesk", CHILD}});
    // A runner inherited from the caller's environment would take the place of the tool as the
    // program.
    const harness::ScopedEnv runner({{"QOR_TARGET_RUNNER", std::nullopt}});
    // This folder need not exist, since the commands here are built but not run.
    const fs::path home = "/sandbox/home";

    const auto hook = support::hook_idle_cmd(home);
    QOR_CHECK_EQ(hook.program.native(), CHILD);
    QOR_CHECK_EQ(hook.args, (std::vector<std::string>{"hook-idle"}));
    // Order counts in this comparison: six variables are set, then four are removed.
    QOR_CHECK_EQ(
        describe(hook.env_changes),
        (std::vector<std::string>{"QOR_HOME=/sandbox/home", "REZUZI_PLUGIN_ROOT=/sandbox/home",
                                  "HOME=/sandbox/home", "USERPROFILE=/sandbox/home",
                                  "QOR_OVERRIDE_PKG_VERSION=1.10.10", "QOR_TRAMPOLINE_GUARD=1",
                                  "-VESK_ECHO_COMMUNE", "-VESK_SESSION_ID", "-VESK_HANDOFF_CHILD",
                                  "-VESK_SKIP_RESUME"}));
    QOR_CHECK(!hook.stdin_payload.has_value());

    // Shared by both forms of the command: the version travels as an argument only and leaves the
    // environment changes alone. Unlike the hook command, this one sets no plugin root or version
    // override and removes nothing.
    const std::vector<std::string> remind_changes{"QOR_HOME=/sandbox/home", "HOME=/sandbox/home",
                                                  "USERPROFILE=/sandbox/home",
                                                  "QOR_TRAMPOLINE_GUARD=1"};
    const auto with_version = support::version_remind_cmd(home, "1.10.9");
    QOR_CHECK_EQ(with_version.args, (std::vector<std::string>{"version-remind", "1.10.9"}));
    QOR_CHECK_EQ(describe(with_version.env_changes), remind_changes);
    const auto without_version = support::version_remind_cmd(home);
    QOR_CHECK_EQ(without_version.args, (std::vector<std::string>{"version-remind"}));
    QOR_CHECK_EQ(describe(without_version.env_changes), remind_changes);
}

QOR_TEST(builders_put_a_runner_wrapper_first, .module = "command::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const harness::ScopedEnv vesk({{"QOR_BIN_EXE_vesk", CHILD}});
    {
        const harness::ScopedEnv runner({{"QOR_TARGET_RUNNER", "/usr/bin/env -u NOPE"s}});
        const auto command = support::version_remind_cmd("/h", "1.2.3");
        QOR_CHECK_EQ(command.program.native(), "/usr/bin/env");
        // The runner's first piece has become the program; its other pieces come next, then the
        // tool's path, then the tool's own arguments.
        QOR_CHECK_EQ(command.args,
                     (std::vector<std::string>{"-u", "NOPE", CHILD, "version-remind", "1.2.3"}));
    }
    // A bare runner name is found on PATH when the command is built, as exec would.
    {
        const auto bin = support::Sandbox::create();
        fs::copy_file(CHILD, bin.path() / "wrapper");
        // The "empty" folder is never created, so the search has to pass over a missing entry
        // before it reaches the wrapper.
        const harness::ScopedEnv path(
            {{"PATH", (bin.path() / "empty").native() + ":" + bin.path().native()}});
        const harness::ScopedEnv runner({{"QOR_TARGET_RUNNER", "wrapper -q"s}});
        const auto command = support::hook_idle_cmd("/h");
        QOR_CHECK_EQ(command.program.native(), (bin.path() / "wrapper").native());
        QOR_CHECK_EQ(command.args, (std::vector<std::string>{"-q", CHILD, "hook-idle"}));
    }
    // Empty: no program to run, no wrapper.
    {
        // Set but empty is a different state from unset, and both must lead to the plain tool.
        const harness::ScopedEnv runner({{"QOR_TARGET_RUNNER", ""s}});
        const auto command = support::hook_idle_cmd("/h");
        QOR_CHECK_EQ(command.program.native(), CHILD);
        QOR_CHECK_EQ(command.args, (std::vector<std::string>{"hook-idle"}));
    }
    // Not UTF-8: an error that names it, never a run without the wrapper.
    {
        // The byte 0xFF can't occur in UTF-8. The message must quote the whole value, not just the
        // piece that holds the byte.
        const std::string unusable = "/opt/\xFFwrapper --error-exitcode=99";
        const harness::ScopedEnv runner({{"QOR_TARGET_RUNNER", unusable}});
        QOR_CHECK_EQ(failure_of([] { static_cast<void>(support::hook_idle_cmd("/h")); }),
                     fmt::format("the runner of `QOR_TARGET_RUNNER` must be UTF-8 text: "
                                 "InvalidData: {} is not UTF-8",
                                 harness::quoted(unusable)));
    }
}

// What the tool sees: the guard's variables, the command's changes on top, and the
// tool's own variables of the test program removed.
QOR_TEST(commands_reach_the_tool_as_it_sees_them, .module = "command::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    const auto& home = sandbox.path().native();
    const harness::ScopedEnv vesk({{"QOR_BIN_EXE_vesk", CHILD}});
    const harness::ScopedEnv runner({{"QOR_TARGET_RUNNER", std::nullopt}});
    // A value that must not show up in the output: the child has to see the sandbox as its HOME
    // instead.
    const harness::ScopedEnv user_home({{"HOME", "/home/someone"s}});
    const harness::ScopedEnv profile({{"USERPROFILE", std::nullopt}});
    const harness::ScopedEnv guard_var({{"QOR_TRAMPOLINE_GUARD", std::nullopt}});
    // Kept in a vector so that the four variables stay set until the test ends. Their value shows
    // whether a command removes a variable or lets it through.
    std::vector<std::unique_ptr<harness::ScopedEnv>> inherited;
    for (const char* name :
         {"VESK_ECHO_COMMUNE", "VESK_SESSION_ID", "VESK_HANDOFF_CHILD", "VESK_SKIP_RESUME"}) {
        inherited.push_back(std::make_unique<harness::ScopedEnv>(
            std::vector<harness::EnvChange>{{name, "from-parent"s}}));
    }

    {
        const auto guard = support::EnvGuard::set(sandbox.path(), sandbox.path(), "1.10.10");
        auto command = support::hook_idle_cmd(sandbox.path());
        command.set_payload(R"({"session_id":"test-session"})");
        // Set after the builder has asked for this variable's removal, so the later change must
        // win: the child prints 1 for it and "unset" for the other three.
        command.set_env("VESK_ECHO_COMMUNE", "1");
        const auto output = harness::expect(support::run_output(command), "hook command");
        QOR_CHECK(output.status.success());
        // Compared whole and in the order the child prints: arguments, ten variables, then stdin.
        QOR_CHECK_EQ(
            output.stdout_bytes,
            join_lines({"arg:hook-idle", "QOR_HOME=" + home, "REZUZI_PLUGIN_ROOT=" + home,
                        "HOME=" + home, "USERPROFILE=" + home, "QOR_OVERRIDE_PKG_VERSION=1.10.10",
                        "QOR_TRAMPOLINE_GUARD=1", "VESK_ECHO_COMMUNE=1", "VESK_SESSION_ID unset",
                        "VESK_HANDOFF_CHILD unset", "VESK_SKIP_RESUME unset",
                        R"(stdin:{"session_id":"test-session"})"}));
    }
    {
        // Without a version the guard must leave the override unset, and the remind command adds
        // none of its own.
        const auto guard = support::EnvGuard::set(sandbox.path(), sandbox.path(), std::nullopt);
        const auto command = support::version_remind_cmd(sandbox.path());
        const auto output = harness::expect(support::run_output(command), "remind command");
        // The plugin root can only come from the guard here, as this command doesn't set it. The
        // four inherited variables pass through unchanged, and without a payload the child reads
        // zero bytes from stdin.
        QOR_CHECK_EQ(
            output.stdout_bytes,
            join_lines({"arg:version-remind", "QOR_HOME=" + home, "REZUZI_PLUGIN_ROOT=" + home,
                        "HOME=" + home, "USERPROFILE=" + home, "QOR_OVERRIDE_PKG_VERSION unset",
                        "QOR_TRAMPOLINE_GUARD=1", "VESK_ECHO_COMMUNE=from-parent",
                        "VESK_SESSION_ID=from-parent", "VESK_HANDOFF_CHILD=from-parent",
                        "VESK_SKIP_RESUME=from-parent", "stdin:"}));
    }
}

}  // namespace
