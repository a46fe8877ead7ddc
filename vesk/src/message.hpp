#pragma once
// The version-change message queued for the assistant of the session.

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// The sender recorded with the message in the spool.
inline constexpr std::string_view VERSION_CHANGE_SENDER = "version-change";

struct VersionChange {
    std::string old_version;
    std::string new_version;
    std::uint64_t step_count = 1;
    std::string old_date;
    std::string new_date;
};

// The message text. It depends on `change` alone: no clock, no path, no machine data.
std::string render_version_change(const VersionChange& change);

}  // namespace vesk
