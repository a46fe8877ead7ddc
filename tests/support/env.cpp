/*
 * Reads and changes this process's environment, checking each name before the C library sees it. A
 * bad name reads as unset, but makes a change fail with EINVAL. No lock is taken here, so callers
 * must hold ENV_LOCK.
 */
#include "support/env.hpp"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "harness/check.hpp"

namespace support::env {
namespace {

bool valid_name(const std::string& name) {
    // The explicit length 2 keeps the NUL in the searched set. A name holding one would be cut
    // short by c_str(), so another variable would be touched.
    return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string::npos;
}

harness::Error invalid(std::string_view what, const std::string& name) {
    return harness::Error::from_errno(EINVAL, fmt::format("{} {}", what, harness::quoted(name)));
}

}  // namespace

std::optional<std::string> read(const std::string& name) {
    if (!valid_name(name)) {
        return std::nullopt;
    }
    const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): under ENV_LOCK
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied because a later change to the environment may invalidate the pointer from getenv.
    return std::string(value);
}

harness::Expected<void> set(const std::string& name, const std::string& value) {
    if (!valid_name(name) || value.find('\0') != std::string::npos) {
        return invalid("set", name);
    }
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        return harness::Error::from_errno(errno, fmt::format("set {}", harness::quoted(name)));
    }
    return {};
}

harness::Expected<void> remove(const std::string& name) {
    if (!valid_name(name)) {
        return invalid("remove", name);
    }
    // Removing a variable that is not set succeeds.
    if (::unsetenv(name.c_str()) != 0) {
        return harness::Error::from_errno(errno, fmt::format("remove {}", harness::quoted(name)));
    }
    return {};
}

}  // namespace support::env
