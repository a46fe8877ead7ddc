// Strict SemVer parsing and precedence.

#include <compare>
#include <string_view>

#include "harness/test.hpp"
#include "semver.hpp"

namespace {

using vesk::compare_precedence;
using vesk::parse_semver;

// Turns a table entry into a parsed version for the precedence test, so a typo in that table is
// reported with its text instead of surfacing as a wrong ordering.
vesk::SemVer version(std::string_view text) {
    auto parsed = parse_semver(text);
    if (!parsed) {
        harness::fail(fmt::format("test table holds an invalid version: {}", text));
    }
    // Dereferencing needs a parsed value, so the failure branch above has to leave the function.
    return *parsed;
}

QOR_TEST(accepts_valid_versions_and_keeps_their_parts, .module = "semver::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string_view text;
        std::string_view major, minor, patch;
        // Only the number of dot-separated identifiers is compared, not their contents. A hyphen
        // does not split: alpha-a.b-c counts as 2, while 0.3.7 counts as 3.
        std::size_t prerelease_ids;
        std::string_view build;
    };
    // Parts are expected as text, which lets the 30-digit major in the last row come back digit
    // for digit although it exceeds any 64-bit integer. An empty build string stands for a version
    // without a plus sign.
    const Case cases[] = {
        {"0.0.0", "0", "0", "0", 0, ""},
        {"1.10.10", "1", "10", "10", 0, ""},
        {"1.0.0-alpha", "1", "0", "0", 1, ""},
        {"1.0.0-0.3.7", "1", "0", "0", 3, ""},
        {"1.0.0-x.7.z.92", "1", "0", "0", 4, ""},
        {"1.0.0-alpha-a.b-c", "1", "0", "0", 2, ""},
        {"1.0.0-alpha+001", "1", "0", "0", 1, "001"},
        {"1.0.0+20130313144700", "1", "0", "0", 0, "20130313144700"},
        {"1.0.0-beta+exp.sha.5114f85", "1", "0", "0", 1, "exp.sha.5114f85"},
        {"1.0.0+21AF26D3----117B344092BD", "1", "0", "0", 0, "21AF26D3----117B344092BD"},
        {"123456789012345678901234567890.0.1", "123456789012345678901234567890", "0", "1", 0, ""},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_semver(c.text);
        // Comes before the part checks because they dereference the result.
        QOR_CHECK_MSG(parsed.has_value(), "{} must be valid", c.text);
        QOR_CHECK_EQ(parsed->major, c.major, "major of {}", c.text);
        QOR_CHECK_EQ(parsed->minor, c.minor, "minor of {}", c.text);
        QOR_CHECK_EQ(parsed->patch, c.patch, "patch of {}", c.text);
        QOR_CHECK_EQ(parsed->prerelease.size(), c.prerelease_ids, "pre-release of {}", c.text);
        QOR_CHECK_EQ(parsed->build, c.build, "build of {}", c.text);
        // The parsed version must also keep the whole input, pre-release and build included.
        QOR_CHECK_EQ(parsed->text, c.text);
    }
}

QOR_TEST(rejects_invalid_versions, .module = "semver::tests", .kind = harness::TestKind::Unit) {
    // The entry with an embedded NUL passes its length, 6, explicitly. Built from a plain literal,
    // the view would end at the NUL and hold 1.2.3, which is valid.
    const std::string_view cases[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "v1.2.3",
        " 1.2.3",
        "1.2.3 ",
        "1.2.3\n",
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "00.0.0",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-+build",
        "1.2.3-01",
        "1.2.3-alpha.01",
        "1.2.3-alpha..1",
        "1.2.3-alpha_1",
        "1.2.3+build..1",
        "1.2.3+build+2",
        "-1.2.3",
        "1.-2.3",
        "1.a.3",
        "1..3",
        "1.2.3-\xc3\xa9",
        std::string_view("1.2.3\0", 6),
        "$(echo pwned)",
        "not-a-version",
    };
    for (const std::string_view text : cases) {
        QOR_CHECK_MSG(!parse_semver(text).has_value(), "{} must be rejected",
                      harness::quoted(text));
    }
}

QOR_TEST(orders_by_precedence, .module = "semver::tests", .kind = harness::TestKind::Unit) {
    // Each pair is strictly ascending; both directions are checked.
    const std::pair<std::string_view, std::string_view> ascending[] = {
        {"1.10.9", "1.10.10"},
        {"1.9.10", "1.10.0"},
        {"1.10.10", "2.0.0"},
        {"0.0.9", "0.1.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-999", "1.0.0-a"},
        {"1.0.0-2", "1.0.0-10"},
        {"1.0.0-A", "1.0.0-a"},
        {"9999999999999999999.0.0", "18446744073709551616.0.0"},
        {"1.0.99999999999999999999999", "1.0.100000000000000000000000"},
    };
    for (const auto& [low, high] : ascending) {
        QOR_CHECK_MSG(std::is_lt(compare_precedence(version(low), version(high))), "{} < {}", low,
                      high);
        // Swapping the arguments catches a comparison that answers "less" whatever the order.
        QOR_CHECK_MSG(std::is_gt(compare_precedence(version(high), version(low))), "{} > {}", high,
                      low);
    }
    // Build metadata has no say in precedence: +a and +b tie, and so do rc.1+x and rc.1.
    const std::pair<std::string_view, std::string_view> equal[] = {
        {"1.10.10", "1.10.10"},
        {"1.0.0+a", "1.0.0+b"},
        {"1.0.0-rc.1+x", "1.0.0-rc.1"},
    };
    for (const auto& [a, b] : equal) {
        QOR_CHECK_MSG(std::is_eq(compare_precedence(version(a), version(b))), "{} == {}", a, b);
    }
}

}  // namespace
