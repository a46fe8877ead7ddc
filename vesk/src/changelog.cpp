/*
 * Turns changelog text into version and date pairs, then answers from them how far apart two
 * versions are and when one was released. parse_changelog cuts the text into lines and hands each
 * to parse_heading, which gives an entry or nothing, so a malformed heading costs only itself.
 * step_count and release_date leave the entries unchanged and match versions by
 * compare_precedence, not by their text.
 */
#include "changelog.hpp"

#include <algorithm>
#include <compare>
#include <optional>

namespace vesk {
namespace {

constexpr std::size_t MAX_DATE_LENGTH = 40;

// The result is a view into `s` and lives no longer than the text behind it. The carriage return
// is in the set because lines are cut at the line feed alone, which leaves one at the end of each
// line of a CRLF file.
std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The date goes verbatim into the message envelope, so only short printable text
// that cannot open or close a tag is used.
std::string usable_date(std::string_view raw) {
    const std::string_view date = trim(raw);
    const bool usable = !date.empty() && date.size() <= MAX_DATE_LENGTH &&
                        std::all_of(date.begin(), date.end(), [](char c) {
                            // A byte of 0x80 or above fails here whether char is signed (negative,
                            // below 0x20) or unsigned (not below 0x7f), so non-ASCII dates become
                            // UNKNOWN_DATE.
                            return c >= 0x20 && c < 0x7f && c != '<' && c != '>' && c != '&' &&
                                   c != '{' && c != '}';
                        });
    return usable ? std::string(date) : std::string(UNKNOWN_DATE);
}

std::optional<ChangelogEntry> parse_heading(std::string_view line) {
    constexpr std::string_view prefix = "## [";
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    line.remove_prefix(prefix.size());
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    auto version = parse_semver(line.substr(0, close));
    if (!version) {
        return std::nullopt;
    }
    std::string_view rest = trim(line.substr(close + 1));
    std::string date(UNKNOWN_DATE);
    // "## [1.4.0] - 1 May" leaves "- 1 May" here and gives "1 May". A bare "-" gives an empty
    // date, hence UNKNOWN_DATE. Text without the hyphen is ignored, but the heading still counts
    // as an entry.
    if (rest.starts_with("- ") || rest == "-") {
        date = usable_date(rest.substr(1));
    }
    return ChangelogEntry{std::move(*version), std::move(date)};
}

}  // namespace

std::vector<ChangelogEntry> parse_changelog(std::string_view text) {
    std::vector<ChangelogEntry> entries;
    // Editors may start a UTF-8 file with a byte-order mark; it is not part of a heading.
    if (text.starts_with("\xef\xbb\xbf")) {
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // On a last line without a line feed `end` is npos, and substr then takes all that is
        // left.
        const std::string_view line = text.substr(0, end);
        if (auto entry = parse_heading(line)) {
            entries.push_back(std::move(*entry));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return entries;
}

std::uint64_t step_count(const std::vector<ChangelogEntry>& entries, const SemVer& old_version,
                         const SemVer& new_version) {
    std::vector<const SemVer*> between;
    for (const ChangelogEntry& entry : entries) {
        if (std::is_lt(compare_precedence(old_version, entry.version)) &&
            std::is_lteq(compare_precedence(entry.version, new_version))) {
            between.push_back(&entry.version);
        }
    }
    // A version listed twice is one step.
    const auto less = [](const SemVer* a, const SemVer* b) {
        return std::is_lt(compare_precedence(*a, *b));
    };
    const auto same = [](const SemVer* a, const SemVer* b) {
        return std::is_eq(compare_precedence(*a, *b));
    };
    // std::unique drops only neighbours that are equal, so the sort must come first. From 1.0.0 to
    // 1.2.0 with entries 1.2.0, 1.1.0, 1.1.0 and 1.0.0, three pass the range test and two remain.
    std::sort(between.begin(), between.end(), less);
    const auto distinct = static_cast<std::uint64_t>(
        std::unique(between.begin(), between.end(), same) - between.begin());
    return std::max<std::uint64_t>(distinct, 1);
}

std::string release_date(const std::vector<ChangelogEntry>& entries, const SemVer& version) {
    for (const ChangelogEntry& entry : entries) {
        if (std::is_eq(compare_precedence(entry.version, version))) {
            return entry.date;
        }
    }
    return std::string(UNKNOWN_DATE);
}

}  // namespace vesk
