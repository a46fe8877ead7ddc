#pragma once
// How a child process ended, read from its wait status.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace support {

// How a child ended: an exit code, or the signal that killed it.
class ExitStatus {
  public:
    static ExitStatus from_wait_status(int wait_status) { return ExitStatus(wait_status); }
    bool success() const;
    std::optional<int> code() const;    // exit code, when it exited
    std::optional<int> signal() const;  // signal number, when a signal ended it
    // "9 (SIGKILL)", when a signal ended it
    std::optional<std::string> signal_name() const;
    // "exit status: 3" or "signal: 9 (SIGKILL)"
    std::string to_string() const;

  private:
    explicit ExitStatus(int wait_status) : wait_status_(wait_status) {}
    int wait_status_;
};

}  // namespace support

// Formats as ExitStatus::to_string(), for messages like "exit non-zero: {}".
template <>
struct fmt::formatter<support::ExitStatus> : fmt::formatter<std::string_view> {
    auto format(const support::ExitStatus& status, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(status.to_string(), ctx);
    }
};
