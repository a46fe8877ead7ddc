// The changelog step count. Input: the old version on the first line, the new one
// on the second, the changelog text after that. Whatever the changelog holds, the
// count is the number of distinct versions strictly above the old one up to and
// including the new one, and never less than 1.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "changelog.hpp"
#include "fuzz_check.hpp"
#include "semver.hpp"

namespace {

std::string_view take_line(std::string_view& text) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const auto old_version = vesk::parse_semver(take_line(rest));
    const auto new_version = vesk::parse_semver(take_line(rest));

    const auto entries = vesk::parse_changelog(rest);
    if (!old_version || !new_version) {
        return 0;
    }

    std::vector<const vesk::SemVer*> in_range;
    for (const auto& entry : entries) {
        const bool above_old = std::is_gt(compare_precedence(entry.version, *old_version));
        const bool up_to_new = std::is_lteq(compare_precedence(entry.version, *new_version));
        if (!above_old || !up_to_new) {
            continue;
        }
        bool seen = false;
        for (const auto* v : in_range) {
            seen = seen || compare_precedence(*v, entry.version) == std::strong_ordering::equal;
        }
        if (!seen) {
            in_range.push_back(&entry.version);
        }
    }
    const std::uint64_t expected = in_range.empty() ? 1 : in_range.size();
    fuzz::check(vesk::step_count(entries, *old_version, *new_version) == expected,
                "step count differs from counting the entries in range");
    return 0;
}
