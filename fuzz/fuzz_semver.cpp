// Version parsing and precedence. The input holds up to three lines, each a
// candidate version. Parsing is held against the grammar's reference regular
// expression; precedence must be a total order (reflexive, antisymmetric,
// transitive) that ignores build metadata and orders plain release numbers as
// numbers.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "semver.hpp"

namespace {

// The grammar's reference pattern, written out with character classes instead of \d.
bool matches_grammar(std::string_view text) {
    static const std::regex pattern(
        "(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)"
        "(?:-((?:0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*)"
        "(?:\\.(?:0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
        "(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?");
    return std::regex_match(text.begin(), text.end(), pattern);
}

std::vector<std::string_view> lines(std::string_view text, std::size_t max) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < max) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            break;
        }
        out.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    out.push_back(text);
    return out;
}

std::strong_ordering reversed(std::strong_ordering o) {
    if (std::is_lt(o)) {
        return std::strong_ordering::greater;
    }
    return std::is_gt(o) ? std::strong_ordering::less : std::strong_ordering::equal;
}

// Release numbers of up to 18 digits as integers, when the version has no pre-release.
std::optional<std::array<std::uint64_t, 3>> small_release(const vesk::SemVer& v) {
    if (!v.prerelease.empty()) {
        return std::nullopt;
    }
    std::array<std::uint64_t, 3> out{};
    const std::array<const std::string*, 3> parts{&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        if (parts[i]->size() > 18) {
            return std::nullopt;
        }
        out[i] = std::stoull(*parts[i]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The regular expression engine recurses per character; keep inputs short.
    if (size > 512) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<vesk::SemVer> versions;
    for (const std::string_view line : lines(input, 3)) {
        const auto parsed = vesk::parse_semver(line);
        fuzz::check(parsed.has_value() == matches_grammar(line),
                    "parse_semver disagrees with the grammar");
        if (!parsed) {
            continue;
        }
        fuzz::check(parsed->text == line, "the parsed text differs from the input");
        fuzz::check(compare_precedence(*parsed, *parsed) == std::strong_ordering::equal,
                    "a version does not equal itself");
        auto without_build = vesk::parse_semver(line.substr(0, line.find('+')));
        fuzz::check(without_build.has_value() &&
                        compare_precedence(*parsed, *without_build) == std::strong_ordering::equal,
                    "build metadata changes precedence");
        versions.push_back(*parsed);
    }

    for (const auto& a : versions) {
        for (const auto& b : versions) {
            const auto ab = compare_precedence(a, b);
            fuzz::check(ab == reversed(compare_precedence(b, a)),
                        "precedence is not antisymmetric");
            const auto ra = small_release(a);
            const auto rb = small_release(b);
            if (ra && rb) {
                fuzz::check(ab == (*ra <=> *rb), "release numbers misordered");
            }
            for (const auto& c : versions) {
                if (std::is_lteq(ab) && std::is_lteq(compare_precedence(b, c))) {
                    fuzz::check(std::is_lteq(compare_precedence(a, c)),
                                "precedence is not transitive");
                }
            }
        }
    }
    return 0;
}
