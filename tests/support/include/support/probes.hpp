#pragma once
// Probes of what the tool left behind. A probe never fails a test (whatever cannot
// be read reads as absent text or a count of 0) and leaves what it reads as it was.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The whole text of <home>/last-seen-version.json; absent when unreadable or not UTF-8.
std::optional<std::string> read_sentinel(const std::filesystem::path& home);

// The body of the newest version-change row of <home>/veskery/<perch>/spool.db.
std::optional<std::string> latest_version_change_body(const std::filesystem::path& home,
                                                      std::string_view perch);

// The number of version-change rows in that spool.
std::int64_t version_change_count(const std::filesystem::path& home, std::string_view perch);

}  // namespace support
