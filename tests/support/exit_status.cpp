/*
 * Decodes a raw wait status with the POSIX macros; code() and signal() are empty when their case
 * does not apply, and the text methods build on them.
 */
#include "support/exit_status.hpp"

#include <sys/wait.h>

#include <cstring>

namespace support {

bool ExitStatus::success() const {
    // A child killed by a signal has no code, and an empty optional never equals 0.
    return code() == 0;
}

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(wait_status_)) {
        return WEXITSTATUS(wait_status_);
    }
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(wait_status_)) {
        return WTERMSIG(wait_status_);
    }
    return std::nullopt;
}

std::optional<std::string> ExitStatus::signal_name() const {
    const auto number = signal();
    if (!number) {
        return std::nullopt;
    }
    const char* abbreviation = ::sigabbrev_np(*number);
    if (abbreviation == nullptr) {
        return fmt::format("{}", *number);
    }
    return fmt::format("{} (SIG{})", *number, abbreviation);
}

std::string ExitStatus::to_string() const {
    if (const auto exit_code = code()) {
        return fmt::format("exit status: {}", *exit_code);
    }
    if (const auto name = signal_name()) {
        return fmt::format("signal: {}", *name);
    }
    // Reached when the child neither exited nor was killed, as for a stopped one: 0x137f ends as
    // "4991 0x137f".
    return fmt::format("unrecognised wait status: {} {:#x}", wait_status_, wait_status_);
}

}  // namespace support
