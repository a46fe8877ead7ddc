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

}  // namespace support
