#include "support/command.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "harness/result.hpp"
#include "support/env.hpp"
#include "support/lookup.hpp"
#include "support/utf8.hpp"

namespace support {
namespace {

std::vector<std::string_view> environment_entries() {
    std::vector<std::string_view> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

// `path` made absolute against the working directory; fails the test when that is
// needed and cannot be read (it was deleted), since no file could then be checked.
std::filesystem::path absolute_path(const std::filesystem::path& path, std::source_location where) {
    if (path.is_absolute()) {
        return path;
    }
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error) {
        harness::fail_step(fmt::format("the working directory must be readable to resolve {}",
                                       harness::quoted(path.native())),
                           harness::Error::from_errno(error.value(), "read the working directory"),
                           where);
    }
    return cwd / path;
}

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The runner's program found as exec would find it on PATH, made absolute: the command
// is spawned without a search of its own.
std::filesystem::path runner_program(const std::string& program, std::source_location where) {
    const auto path_list = env::read("PATH").value_or(std::string(lookup::DEFAULT_PATH));
    std::error_code unreadable;  // then only absolute places can be searched
    const auto cwd = std::filesystem::current_path(unreadable);
    auto found = lookup::find_program(program, path_list, cwd, is_executable_file);
    if (!found) {
        harness::fail_step(
            fmt::format("the runner of `{}` must be found", lookup::RUNNER_VAR),
            harness::Error::of(harness::ErrorKind::NotFound,
                               fmt::format("no program {} on PATH {}", harness::quoted(program),
                                           harness::quoted(path_list))),
            where);
    }
    return absolute_path(*found, where);
}

VeskCommand tool_command(std::vector<std::string> tool_args, std::source_location where) {
    const auto vesk = locate_vesk(where);
    VeskCommand command;
    const auto runner = env::read(std::string(lookup::RUNNER_VAR));
    // Empty counts as unset: it names no program to run. One that cannot be read as text
    // is an error, never dropped: the tool would run without the wrapper meant to judge it.
    if (runner && !runner->empty() && !utf8::is_valid(*runner)) {
        harness::fail_step(
            fmt::format("the runner of `{}` must be UTF-8 text", lookup::RUNNER_VAR),
            harness::Error::of(harness::ErrorKind::InvalidData,
                               fmt::format("{} is not UTF-8", harness::quoted(*runner))),
            where);
    }
    if (runner && !runner->empty()) {
        auto pieces = lookup::split_runner(*runner);
        command.program = runner_program(pieces.front(), where);
        command.args.assign(pieces.begin() + 1, pieces.end());
        command.args.push_back(vesk.native());
    } else {
        command.program = vesk;
    }
    command.args.insert(command.args.end(), tool_args.begin(), tool_args.end());
    return command;
}

}  // namespace

std::filesystem::path locate_vesk(std::source_location where) {
    std::filesystem::path path;
    if (auto value = env::read(std::string(lookup::VESK_PATH_VAR))) {
        // Absolute now: the file that is checked below is the file that is run, also
        // for a bare name, which is never looked for on PATH.
        path = absolute_path(*value, where);
    } else {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        const auto candidate =
            error ? std::optional<std::filesystem::path>() : lookup::vesk_beside(exe);
        if (!candidate || !std::filesystem::exists(*candidate, error)) {
            harness::fail(lookup::unset_variable_message(
                              lookup::known_executables(environment_entries()), candidate),
                          where);
        }
        path = *candidate;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        harness::fail_step("vesk binary must be built",
                           harness::Error::of(harness::ErrorKind::NotFound,
                                              fmt::format("no regular file at {}",
                                                          harness::quoted(path.native()))),
                           where);
    }
    return path;
}

VeskCommand hook_idle_cmd(const std::filesystem::path& home, std::source_location where) {
    auto command = tool_command({"hook-idle"}, where);
    command.sandbox = home;
    command.set_env("QOR_HOME", home.native());
    command.set_env("REZUZI_PLUGIN_ROOT", home.native());
    command.set_env("HOME", home.native());
    command.set_env("USERPROFILE", home.native());
    command.set_env("QOR_OVERRIDE_PKG_VERSION", "1.10.10");
    command.set_env("QOR_TRAMPOLINE_GUARD", "1");
    command.remove_env("VESK_ECHO_COMMUNE");
    command.remove_env("VESK_SESSION_ID");
    command.remove_env("VESK_HANDOFF_CHILD");
    command.remove_env("VESK_SKIP_RESUME");
    return command;
}

VeskCommand version_remind_cmd(const std::filesystem::path& home,
                               std::optional<std::string_view> version,
                               std::source_location where) {
    std::vector<std::string> args{"version-remind"};
    if (version) {
        args.emplace_back(*version);
    }
    auto command = tool_command(std::move(args), where);
    command.sandbox = home;
    command.set_env("QOR_HOME", home.native());
    command.set_env("HOME", home.native());
    command.set_env("USERPROFILE", home.native());
    command.set_env("QOR_TRAMPOLINE_GUARD", "1");
    return command;
}

}  // namespace support
