#pragma once
// Semantic versions (SemVer 2.0.0): strict parsing and precedence.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A parsed version. Numeric parts are kept as their decimal text, so numbers of any
// length compare correctly without overflow.
struct SemVer {
    std::string major;
    std::string minor;
    std::string patch;
    std::vector<std::string> prerelease;  // dot-separated identifiers, empty when none
    std::string build;                    // build metadata without '+', empty when none
    std::string text;                     // the version exactly as parsed
};

// Parses `text` strictly: MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], no leading "v", no
// surrounding white space, no leading zeros in numeric identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

inline bool is_valid_semver(std::string_view text) {
    return parse_semver(text).has_value();
}

// Precedence order: build metadata is ignored; a pre-release ranks below its release.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace vesk
