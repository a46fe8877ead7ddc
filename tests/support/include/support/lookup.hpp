#pragma once
// The pure steps of finding the tool: where it lies beside the test program, what
// to say when it is not there, and how a runner wrapper is split.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::lookup {

// The variable that names the tool's path, and the family it belongs to.
inline constexpr std::string_view VESK_PATH_VAR = "QOR_BIN_EXE_vesk";
inline constexpr std::string_view PATH_VAR_PREFIX = "QOR_BIN_EXE_";
// A wrapper that runs the tool, e.g. "valgrind -q".
inline constexpr std::string_view RUNNER_VAR = "QOR_TARGET_RUNNER";

// `vesk` in the folder of the running program `exe`, or in its parent when that
// folder is named "deps".
std::filesystem::path vesk_beside(const std::filesystem::path& exe);

// The names after PATH_VAR_PREFIX of the `entries` ("NAME=value") that have it, sorted.
std::vector<std::string> known_executables(const std::vector<std::string_view>& entries);

// The failure when the variable is unset and nothing lies beside the program:
// `tried` is where the tool was looked for, absent when the program's own path
// could not be read.
std::string unset_variable_message(const std::vector<std::string>& known,
                                   const std::optional<std::filesystem::path>& tried);

// The runner wrapper split at every single space.
std::vector<std::string> split_runner(std::string_view runner);

// The PATH that a search uses when the variable is not set, as exec does.
inline constexpr std::string_view DEFAULT_PATH = "/bin:/usr/bin";

// Where a PATH search as exec makes it finds `program`, as an absolute path: a name
// with a slash is taken as it is (joined to `cwd`); a bare name is looked for in each
// directory of `path_list` in turn (an empty entry, or a relative one, is taken against
// `cwd`), the first where `is_executable` holds. Absent when no directory has it.
std::optional<std::filesystem::path> find_program(
    std::string_view program, std::string_view path_list, const std::filesystem::path& cwd,
    const std::function<bool(const std::filesystem::path&)>& is_executable);

}  // namespace support::lookup
