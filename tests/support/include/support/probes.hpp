#pragma once
// Probes of what the tool left behind. Each says what it found: nothing there, a
// value, or a place it could not read with the error; none fails a test, and each
// leaves what it reads as it was.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/observed.hpp"

namespace support {

// The type of what is at `path` itself (a symbolic link is not followed): absent when
// nothing is there, unreadable when that cannot be told (a folder on the way cannot be
// searched).
Observed<std::filesystem::file_type> path_entry(const std::filesystem::path& path);

// The folders directly under `dir` (links to folders among them), sorted: absent when no
// folder is at `dir`, unreadable when it cannot be listed or an entry's type cannot be read.
Observed<std::vector<std::filesystem::path>> subdirectories(const std::filesystem::path& dir);

// The whole text of <home>/last-seen-version.json: absent when no file is there,
// unreadable when it cannot be read or is not UTF-8.
Observed<std::string> read_sentinel(const std::filesystem::path& home);

// The body of the newest version-change row of <home>/veskery/<perch>/spool.db:
// absent when there is no spool or no such row, unreadable when the spool cannot be
// opened or queried or the body is not UTF-8 text.
Observed<std::string> latest_version_change_body(const std::filesystem::path& home,
                                                 std::string_view perch);

// The number of version-change rows, as the checks compare it: no spool holds none
// (equal to 0, and shown as 0), and a spool that cannot be read equals no number and
// shows its error.
class RowCount : public Observed<std::int64_t> {
  public:
    using Observed::Observed;
    RowCount(Observed<std::int64_t> observed) : Observed(std::move(observed)) {}
    bool operator==(std::int64_t rows) const;
    std::string debug() const;
};

// The number of version-change rows in that spool: absent when there is no spool,
// unreadable when it cannot be opened or queried.
RowCount version_change_count(const std::filesystem::path& home, std::string_view perch);

}  // namespace support
