#pragma once
// Whole-file reads and writes as values, with errors that name the path.

#include <filesystem>
#include <string>
#include <string_view>

#include "harness/result.hpp"

namespace support {

// Writes `bytes` to `path`, creating it (mode 0644 before the umask) or truncating it.
harness::Expected<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of the regular file at `path`; anything else (a directory, a
// FIFO that might never end) is an error.
harness::Expected<std::string> read_file(const std::filesystem::path& path);

// Writes `text` to file descriptor 2 itself, past the capture of the test's output that
// a passing test throws away: for what the user must see whatever the test's result.
// A write that fails is dropped.
void write_to_stderr(std::string_view text);

}  // namespace support
