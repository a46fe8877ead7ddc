/*
 * Parses semantic versions and orders them by precedence. Parsing cuts the text from the right,
 * build metadata first, then the pre-release, then the three core numbers, and any malformed piece
 * rejects the whole. Numbers stay as digit strings, so their size is unlimited; the comparison
 * relies on the parser having refused leading zeros.
 */
#include "semver.hpp"

#include <algorithm>
#include <compare>

namespace vesk {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// True for an empty text as well, so the identifier checks test for emptiness themselves.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_digit);
}

// A numeric identifier: digits only, and "0" or no leading zero.
bool is_numeric_identifier(std::string_view s) {
    return !s.empty() && all_digits(s) && (s.size() == 1 || s.front() != '0');
}

bool is_alnum_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_ident_char);
}

// Splits at '.', keeping empty pieces so that "1..2" is rejected by the caller.
std::vector<std::string_view> split_dots(std::string_view s) {
    // The pieces are views into the caller's text, and there is at least one: an empty input gives
    // a single empty piece.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Compares two numeric texts without leading zeros: the longer is the larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // "10" beats "9" by length, where a plain text comparison would put it lower. At equal length,
    // text order is numeric order.
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num && b_num) {
        return compare_numeric(a, b);
    }
    if (a_num != b_num) {
        // Numeric identifiers rank below alphanumeric ones.
        return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Plain ASCII order, so "rc10" ranks below "rc9": digits inside an alphanumeric identifier are
    // not read as a number.
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer out;
    std::string_view rest = text;

    // The build goes first because it may contain hyphens: in 1.0.0+a-b the hyphen starts no
    // pre-release.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        for (std::string_view id : split_dots(build)) {
            if (!is_alnum_identifier(id)) {
                return std::nullopt;
            }
        }
        out.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Only the first hyphen separates; 1.0.0-a-b has the single identifier "a-b". A trailing
    // hyphen, as in 1.0.0-, leaves an empty identifier and is rejected.
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(dash + 1))) {
            // Leading zeros are refused only in all-digit identifiers: "01" fails, "01a" passes.
            // Build identifiers have no such limit.
            if (!is_alnum_identifier(id) || (all_digits(id) && !is_numeric_identifier(id))) {
                return std::nullopt;
            }
            out.prerelease.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    const std::vector<std::string_view> core = split_dots(rest);
    if (core.size() != 3) {
        return std::nullopt;
    }
    for (std::string_view part : core) {
        if (!is_numeric_identifier(part)) {
            return std::nullopt;
        }
    }
    out.major = std::string(core[0]);
    out.minor = std::string(core[1]);
    out.patch = std::string(core[2]);
    out.text = std::string(text);
    return out;
}

// Build metadata takes no part, so 1.0.0+a and 1.0.0+b compare equal although their texts differ.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    for (auto [x, y] : {std::pair{&a.major, &b.major}, std::pair{&a.minor, &b.minor},
                        std::pair{&a.patch, &b.patch}}) {
        if (const auto c = compare_numeric(*x, *y); std::is_neq(c)) {
            return c;
        }
    }
    if (a.prerelease.empty() || b.prerelease.empty()) {
        // A release ranks above any of its pre-releases.
        return a.prerelease.empty() <=> b.prerelease.empty();
    }
    const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); std::is_neq(c)) {
            return c;
        }
    }
    // With all shared identifiers equal, the longer list wins: 1.0.0-alpha ranks below
    // 1.0.0-alpha.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace vesk
