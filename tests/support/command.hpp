#pragma once
// How the tests run the tool: locating the executable, the two command builders,
// the child runner, and the conversion of captured bytes to text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "harness/result.hpp"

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

    void set_payload(std::string_view bytes) { stdin_payload = std::string(bytes); }
    void set_env(std::string_view name, std::string_view value) {
        env_changes.push_back({std::string(name), std::string(value)});
    }
    void remove_env(std::string_view name) {
        env_changes.push_back({std::string(name), std::nullopt});
    }
};

// How a child ended: an exit code, or the signal that killed it.
class ExitStatus {
  public:
    static ExitStatus from_wait_status(int wait_status) { return ExitStatus(wait_status); }
    bool success() const;
    std::optional<int> code() const;    // exit code, when it exited
    std::optional<int> signal() const;  // signal number, when a signal ended it
    // "exit status: 3" or "signal: 9 (SIGKILL)"
    std::string to_string() const;

  private:
    explicit ExitStatus(int wait_status) : wait_status_(wait_status) {}
    int wait_status_;
};

struct CommandOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// The built vesk: QOR_BIN_EXE_vesk when set, else `vesk` beside the running program
// (beside its parent when that folder is "deps"). Fails the test when not found.
std::filesystem::path locate_vesk(std::source_location where = std::source_location::current());

// `vesk hook-idle` with the ten environment changes of the hook.
VeskCommand hook_idle_cmd(const std::filesystem::path& home,
                          std::source_location where = std::source_location::current());
// `vesk version-remind [version]` with its four environment changes.
VeskCommand version_remind_cmd(const std::filesystem::path& home,
                               std::optional<std::string_view> version = std::nullopt,
                               std::source_location where = std::source_location::current());

// Runs the command to its end: all three streams piped (and no other descriptor
// passed on), the payload fed and stdin closed, stdout and stderr read concurrently,
// no time limit. An error when the child cannot be started or waited for.
harness::Expected<CommandOutput> run_output(const VeskCommand& command);

// Valid UTF-8 unchanged; each maximal ill-formed subsequence becomes U+FFFD.
std::string lossy_text(std::string_view bytes);
// `text` without Unicode White_Space at both ends (text is valid UTF-8).
std::string_view trim_white_space(std::string_view text);
// lossy_text(bytes) is empty once White_Space is trimmed at both ends.
bool is_blank(std::string_view bytes);

}  // namespace support

// Formats as ExitStatus::to_string(), for messages like "exit non-zero: {}".
template <>
struct fmt::formatter<support::ExitStatus> : fmt::formatter<std::string_view> {
    auto format(const support::ExitStatus& status, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(status.to_string(), ctx);
    }
};
