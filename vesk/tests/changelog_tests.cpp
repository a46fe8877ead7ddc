// Changelog headings, step counts and release dates.

#include <string>
#include <string_view>

#include "changelog.hpp"
#include "fixtures/changelogs.hpp"
#include "harness/test.hpp"

namespace {

using fixtures::CHANGELOG;
using fixtures::SHORT_CHANGELOG;

// Parses a version of a test table. The dereference below relies on harness::fail not returning,
// so a mistyped table entry fails the test by name.
vesk::SemVer version(std::string_view text) {
    auto parsed = vesk::parse_semver(text);
    if (!parsed) {
        harness::fail(fmt::format("test table holds an invalid version: {}", text));
    }
    return *parsed;
}

// The fixture's headings in a shuffled order, with a non-version heading in between.
constexpr std::string_view UNSORTED_CHANGELOG =
    "# Changelog\n"
    "## [1.10.7] - 2026-05-13\n"
    "## [Unreleased]\n"
    "## [1.10.10] - 2026-05-16\n"
    "## [1.10.5] - 2026-05-11\n"
    "## [1.10.9] - 2026-05-15\n"
    "## [1.10.6] - 2026-05-12\n"
    "## [1.10.8] - 2026-05-14\n";

// An array and not a string_view, because a view made from the bare literal would end at the first
// NUL; users pass sizeof - 1 to drop only the final one. The literal is split after \x7f because E
// is a hex digit and would be read as part of the escape.
constexpr char BINARY_CHANGELOG[] =
    "\x7f"
    "ELF\0\x01\xff\n## [\xfe]\n## [1.10.10\0] - x\n";

// The blank lines end in CR LF as well, and the last heading is followed by nothing else, so both
// a middle and a final heading are covered.
constexpr std::string_view CRLF_CHANGELOG =
    "# Changelog\r\n\r\n## [1.10.10] - 2026-05-16\r\n\r\n## [1.10.9] - 2026-05-15\r\n";

// Entries must come out newest first here only because the fixture lists them so; the parser is
// not expected to sort.
QOR_TEST(parses_headings_in_file_order, .module = "changelog::tests",
         .kind = harness::TestKind::Unit) {
    const auto entries = vesk::parse_changelog(CHANGELOG);
    const std::string_view expected[][2] = {
        {"1.10.10", "2026-05-16"}, {"1.10.9", "2026-05-15"}, {"1.10.8", "2026-05-14"},
        {"1.10.7", "2026-05-13"},  {"1.10.6", "2026-05-12"}, {"1.10.5", "2026-05-11"},
    };
    // Compared before the loop, which indexes `expected` by the number of entries parsed.
    QOR_CHECK_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QOR_CHECK_EQ(entries[i].version.text, expected[i][0], "entry {}", i);
        QOR_CHECK_EQ(entries[i].date, expected[i][1], "entry {}", i);
    }
    const auto crlf = vesk::parse_changelog(CRLF_CHANGELOG);
    QOR_CHECK_EQ(crlf.size(), 2U, "CR LF line ends");
    // Headings are matched up to the line end, so a CR left in place would show up as an eleventh
    // character of the date.
    QOR_CHECK_EQ(crlf[0].date, "2026-05-16", "no CR left in the date");
}

// The expected count is that of the distinct listed versions above the old one and up to the new
// one, and at least 1. From 1.10.7-rc.1 to 1.10.9 it is 3: the pre-release sorts before 1.10.7, so
// 1.10.7, 1.10.8 and 1.10.9 all count.
QOR_TEST(counts_steps_between_versions, .module = "changelog::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string_view what;
        std::string_view changelog;
        std::string_view old_version;
        std::string_view new_version;
        std::uint64_t steps;
    };
    // The floor of 1 covers a missing entry, a downgrade and a changelog without usable headings
    // alike. From 1.9.99 to 1.10.10 the answer is 2 only if 10 is compared with 9 as a number.
    const Case cases[] = {
        {"one step", CHANGELOG, "1.10.9", "1.10.10", 1},
        {"five steps", CHANGELOG, "1.10.5", "1.10.10", 5},
        {"old version older than every entry", CHANGELOG, "0.9.0", "1.10.10", 6},
        {"old version between entries", CHANGELOG, "1.10.7-rc.1", "1.10.9", 3},
        {"missing new entry floors to 1", SHORT_CHANGELOG, "1.10.9", "1.10.10", 1},
        {"downgrade floors to 1", CHANGELOG, "1.10.10", "1.10.9", 1},
        {"unsorted changelog", UNSORTED_CHANGELOG, "1.10.5", "1.10.10", 5},
        {"empty changelog", "", "1.10.9", "1.10.10", 1},
        {"binary changelog", std::string_view(BINARY_CHANGELOG, sizeof BINARY_CHANGELOG - 1),
         "1.10.9", "1.10.10", 1},
        {"a version listed twice is one step",
         "## [1.10.10] - a\n## [1.10.10] - b\n## [1.10.9] - c\n", "1.10.9", "1.10.10", 1},
        {"pre-releases count",
         "## [2.0.0] - d\n## [2.0.0-rc.2] - c\n## [2.0.0-rc.1] - b\n## [1.10.10] - a\n", "1.10.10",
         "2.0.0", 3},
        {"numeric order, not text order", "## [1.10.10]\n## [1.10.9]\n## [1.9.99]\n", "1.9.99",
         "1.10.10", 2},
    };
    // Each changelog is parsed anew, so these rows test the parser and the count together.
    for (const Case& c : cases) {
        const auto entries = vesk::parse_changelog(c.changelog);
        QOR_CHECK_EQ(vesk::step_count(entries, version(c.old_version), version(c.new_version)),
                     c.steps, "{}: {} -> {}", c.what, c.old_version, c.new_version);
    }
}

// A date that is missing or refused comes back as the word "unknown", never as an error. Markup,
// braces and control characters are refused whole instead of being stripped.
QOR_TEST(finds_release_dates_and_refuses_unusable_ones, .module = "changelog::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string_view changelog;
        std::string_view version;
        std::string_view date;
    };
    // Spaces around a date are trimmed, but the separator must be a hyphen with space on both
    // sides. An entry for 1.0.0+build.1 answers for 1.0.0, since build metadata has no part in
    // semver precedence. The row with the long tail has 45 characters and falls to the length
    // limit.
    const Case cases[] = {
        {CHANGELOG, "1.10.9", "2026-05-15"},
        {CHANGELOG, "1.10.10", "2026-05-16"},
        {SHORT_CHANGELOG, "1.10.10", "unknown"},
        {"## [1.0.0]\n", "1.0.0", "unknown"},
        {"## [1.0.0] -   2026-01-02  \n", "1.0.0", "2026-01-02"},
        {"## [1.0.0] - </new_date><injected>\n", "1.0.0", "unknown"},
        {"## [1.0.0] - {new}\n", "1.0.0", "unknown"},
        {"## [1.0.0] - 2026-01-02 and then a very long tail of words\n", "1.0.0", "unknown"},
        {std::string_view("## [1.0.0] - 2026\x01-01\n"), "1.0.0", "unknown"},
        {"## [1.0.0+build.1] - 2026-03-04\n", "1.0.0", "2026-03-04"},
        // 40 characters is the longest date taken, 41 one too many.
        {"## [1.0.0] - 2026-01-02 (a date of forty characters!)\n", "1.0.0",
         "2026-01-02 (a date of forty characters!)"},
        {"## [1.0.0] - 2026-01-02 (a date of forty characters!!)\n", "1.0.0", "unknown"},
        // An entity opens markup as surely as a tag does.
        {"## [1.0.0] - 2026-01-02 &lt;b&gt;\n", "1.0.0", "unknown"},
        {"## [1.0.0] -2026-01-02\n", "1.0.0", "unknown"},
        {"## [1.0.0] 2026-01-02\n", "1.0.0", "unknown"},
        // A byte-order mark before the first heading hides no entry.
        {"\xef\xbb\xbf## [1.0.0] - 2026-01-02\n", "1.0.0", "2026-01-02"},
    };
    for (const Case& c : cases) {
        // The changelog is quoted in the message because some rows hold control bytes.
        QOR_CHECK_EQ(vesk::release_date(vesk::parse_changelog(c.changelog), version(c.version)),
                     c.date, "date of {} in {}", c.version, harness::quoted(c.changelog));
    }
}

}  // namespace
