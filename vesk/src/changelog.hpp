#pragma once
// The plugin's CHANGELOG.md: "## [VERSION] - DATE" headings, newest first by custom,
// though nothing here relies on the order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "semver.hpp"

namespace vesk {

inline constexpr std::string_view UNKNOWN_DATE = "unknown";

struct ChangelogEntry {
    SemVer version;
    std::string date;  // UNKNOWN_DATE when the heading has none or an unusable one
};

// The entries of a changelog, in file order. Headings whose version is not a valid
// version are not entries; any other line is ignored, so binary text yields none.
std::vector<ChangelogEntry> parse_changelog(std::string_view text);

// How many distinct versions v of the changelog satisfy old < v <= new, at least 1:
// a real transition is never announced as zero steps (a downgrade or a changelog
// without the new entry gives 1).
std::uint64_t step_count(const std::vector<ChangelogEntry>& entries, const SemVer& old_version,
                         const SemVer& new_version);

// The date of the first entry for `version`, or UNKNOWN_DATE.
std::string release_date(const std::vector<ChangelogEntry>& entries, const SemVer& version);

}  // namespace vesk
