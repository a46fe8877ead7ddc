#pragma once
// Reading and writing single variables of the process environment, as values
// rather than as C calls with errno. Callers hold ENV_LOCK.

#include <optional>
#include <string>
#include <string_view>

#include "harness/result.hpp"

namespace support::env {

// The raw bytes of `name`, or absent when it is not set.
std::optional<std::string> read(const std::string& name);

// setenv(name, value); a name that is empty or holds '=' or NUL, and a value that
// holds NUL, are rejected as the system rejects an invalid argument.
harness::Expected<void> set(const std::string& name, const std::string& value);
harness::Expected<void> remove(const std::string& name);

}  // namespace support::env
