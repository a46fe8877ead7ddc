#pragma once
// How the tests ask for a run of the tool: locating the executable and the two
// command builders. The run itself is runner.hpp's.

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// One change to the inherited environment: set `name` to `*value`, or remove it.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

// One run of the tool, built before anything starts.
struct VeskCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<EnvChange> env_changes;  // applied in order; a later change to a name wins
    std::optional<std::string> stdin_payload;
    // The sandbox the run belongs to: whatever it leaves running is ended when that
    // sandbox is released. Empty, or a sandbox already released: when run_output returns.
    std::filesystem::path sandbox;

    void set_payload(std::string_view bytes) { stdin_payload = std::string(bytes); }
    void set_env(std::string_view name, std::string_view value) {
        env_changes.push_back({std::string(name), std::string(value)});
    }
    void remove_env(std::string_view name) {
        env_changes.push_back({std::string(name), std::nullopt});
    }
};

// The built vesk: QOR_BIN_EXE_vesk when set, else `vesk` beside the running program
// (beside its parent when that folder is "deps"). Fails the test when not found.
std::filesystem::path locate_vesk(std::source_location where = std::source_location::current());

// `vesk hook-idle` with the ten environment changes of the hook, belonging to the sandbox
// at `home`.
VeskCommand hook_idle_cmd(const std::filesystem::path& home,
                          std::source_location where = std::source_location::current());
// `vesk version-remind [version]` with its four environment changes, belonging to the
// sandbox at `home`.
VeskCommand version_remind_cmd(const std::filesystem::path& home,
                               std::optional<std::string_view> version = std::nullopt,
                               std::source_location where = std::source_location::current());

}  // namespace support
