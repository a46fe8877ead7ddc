/*
 * Works out which executable a test should run and words the failure when there is none. The
 * functions take environment entries, path lists, the working directory and the executable check
 * as arguments and read no process state themselves, so a caller gathers those first. The names
 * that known_executables() extracts have the form unset_variable_message() lists, and both
 * splitting functions rest on split_on().
 */
#include "support/lookup.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "harness/check.hpp"

namespace support::lookup {

// Only the path is computed, nothing is looked up on disk: /b/deps/t and /b/t both give /b/vesk.
std::filesystem::path vesk_beside(const std::filesystem::path& exe) {
    auto dir = exe.parent_path();
    if (dir.filename() == "deps") {
        dir = dir.parent_path();
    }
    return dir / "vesk";
}

std::vector<std::string> known_executables(const std::vector<std::string_view>& entries) {
    std::vector<std::string> names;
    for (const auto entry : entries) {
        const auto equals = entry.find('=');
        // Without a '=' the name is the whole entry, which the npos test below then drops.
        const auto name = entry.substr(0, equals);
        if (equals != std::string_view::npos && name.starts_with(PATH_VAR_PREFIX)) {
            names.emplace_back(name.substr(PATH_VAR_PREFIX.size()));
        }
    }
    // Sorted so that the message does not depend on the order of the environment.
    std::sort(names.begin(), names.end());
    return names;
}

std::string unset_variable_message(const std::vector<std::string>& known,
                                   const std::optional<std::filesystem::path>& tried) {
    const std::string unset =
        tried ? fmt::format("environment variable `{}` is not set and there is no vesk at {}",
                            VESK_PATH_VAR, harness::quoted(tried->native()))
              : fmt::format(
                    "environment variable `{}` is not set and the path of this program "
                    "cannot be read",
                    VESK_PATH_VAR);
    if (known.empty()) {
        return unset +
               " (the lookup beside the test program works only in a test program built apart "
               "from the tool)";
    }
    // The names come from the environment: shown as every outside text is.
    std::vector<std::string> quoted;
    quoted.reserve(known.size());
    for (const auto& name : known) {
        quoted.push_back(harness::quoted(name));
    }
    return fmt::format("{}; executables known to this build: {}", unset, fmt::join(quoted, ", "));
}

namespace {

// `text` cut at every `separator`; empty pieces kept.
std::vector<std::string> split_on(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    for (;;) {
        const auto at = text.find(separator);
        // At the last piece `at` is npos and substr() takes the rest, so "a::b" gives "a", "", "b"
        // and an empty text gives one empty piece.
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

}  // namespace

std::vector<std::string> split_runner(std::string_view runner) {
    return split_on(runner, ' ');
}

std::optional<std::filesystem::path> find_program(
    std::string_view program, std::string_view path_list, const std::filesystem::path& cwd,
    const std::function<bool(const std::filesystem::path&)>& is_executable) {
    if (program.empty()) {
        return std::nullopt;
    }
    // A program with a slash skips the path list and is_executable, so the result may name a file
    // that does not exist.
    if (program.find('/') != std::string_view::npos) {
        return cwd / program;  // an absolute `program` replaces cwd
    }
    for (const auto& dir : split_on(path_list, ':')) {
        // An absolute `dir` replaces cwd, a relative one lies under it, and an empty piece of the
        // list means cwd itself.
        auto candidate = cwd / dir / program;
        if (is_executable(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace support::lookup
