// Texts in failure reports and machine-readable reports: debug forms, check messages,
// XML escaping.
#include <filesystem>
#include <iomanip>  // std::quoted must not capture the debug form of texts and paths
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "harness/test.hpp"
#include "text.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

// Pins the exact text of debug forms, check messages and escaped XML, so that one changed quote,
// space or line break fails a test. The debug forms matter to the second test too, because a
// failed comparison prints both operands in that form. Checks that must fail run inside lambdas
// handed to failure_of, whose result is then compared as a plain string. The tests share no state,
// so their order does not matter.
QOR_TEST(debug_forms_of_texts_and_errors, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    const std::pair<std::string, std::string> quotes[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
        {"\xE2\x80\x94 caf\xC3\xA9", "\"\xE2\x80\x94 caf\xC3\xA9\""},
    };
    for (const auto& [text, expected] : quotes) {
        QOR_CHECK_EQ(harness::quoted(text), expected);
    }
    QOR_CHECK_EQ(harness::debug_form(std::filesystem::path("/a b")), "\"/a b\"");
    QOR_CHECK_EQ(harness::debug_form(std::optional<std::string>("v")), "Some(\"v\")");
    QOR_CHECK_EQ(harness::debug_form(std::optional<int>()), "None");
    QOR_CHECK_EQ(harness::debug_form(false), "false");
    QOR_CHECK_EQ(harness::debug_form(-3), "-3");
    // Containers and pairs need no formatter of their own.
    QOR_CHECK_EQ(harness::debug_form(std::vector<std::string>{"a", "b\n"}), "[\"a\", \"b\\n\"]");
    QOR_CHECK_EQ(harness::debug_form(std::vector<int>{}), "[]");
    QOR_CHECK_EQ(harness::debug_form(std::map<std::string, int>{{"x", 1}, {"y", 2}}),
                 "[(\"x\", 1), (\"y\", 2)]");
    // A pair takes the debug forms of both members, so the empty optional inside it prints as
    // None.
    QOR_CHECK_EQ(harness::debug_form(std::pair<int, std::optional<int>>{1, std::nullopt}),
                 "(1, None)");
    // The context stands between the error number and the system's text. With an empty context, as
    // for 13 below, its separator goes too.
    QOR_CHECK_EQ(harness::Error::from_errno(2, "open \"/x/y\"").debug(),
                 "NotFound (os error 2): open \"/x/y\": No such file or directory");
    QOR_CHECK_EQ(harness::Error::from_errno(13, "").debug(),
                 "PermissionDenied (os error 13): Permission denied");
    QOR_CHECK_EQ(
        harness::Error::of(harness::ErrorKind::Other, "too many temporary files exist").debug(),
        "Other: too many temporary files exist");
}

QOR_TEST(check_failures_carry_the_standard_messages, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    const std::string got = "x\ny";
    QOR_CHECK_EQ(failure_of([&] { QOR_CHECK_EQ(got, "z"); }),
                 "assertion `left == right` failed\n  left: \"x\\ny\"\n right: \"z\"");
    // 3 and 3u compare equal in spite of their types, so the check fails. The caller's formatted
    // text follows "failed: " and the operands still come after it.
    QOR_CHECK_EQ(failure_of([&] { QOR_CHECK_NE(3, 3u, "same {}", "numbers"); }),
                 "assertion `left != right` failed: same numbers\n  left: 3\n right: 3");
    QOR_CHECK_EQ(failure_of([&] { QOR_CHECK(got.empty()); }), "assertion failed: got.empty()");
    QOR_CHECK_EQ(failure_of([&] { QOR_CHECK_MSG(false, "got: {}", 5); }), "got: 5");
    const harness::Expected<int> missing =
        harness::Error::of(harness::ErrorKind::Other, "no such row");
    QOR_CHECK_EQ(failure_of([&] { (void)harness::expect(missing); }),
                 "required step failed: Other: no such row");
    // The caller's text replaces the words "required step failed"; the error's own form stays
    // behind it.
    QOR_CHECK_EQ(failure_of([&] { (void)harness::expect(missing, "row must exist"); }),
                 "row must exist: Other: no such row");
    QOR_CHECK_EQ(failure_of([&] { (void)harness::expect(std::optional<int>()); }),
                 "required value is absent");
    QOR_CHECK_EQ(harness::expect(harness::Expected<int>(4)), 4);
}

QOR_TEST(xml_escaping_keeps_documents_well_formed, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string text;
        // True inside a quoted attribute value. There a quote would end the value, and a parser
        // would turn a raw newline or tab into a space, so these become references. In element
        // text they may stay as they are.
        bool attribute;
        std::string escaped;
    };
    // A carriage return is a reference even in element text, since XML parsers normalise line
    // ends. Characters that XML forbids, such as 0x07 and NUL, become U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"a<b>&\"c\"", false, "a&lt;b&gt;&amp;\"c\""},
        {"a<b>&\"c\"", true, "a&lt;b&gt;&amp;&quot;c&quot;"},
        {"l1\nl2\tx\r", false, "l1\nl2\tx&#13;"},
        {"l1\nl2\t", true, "l1&#10;l2&#9;"},
        {"bell\x07 esc\x1b", false, "bell\xEF\xBF\xBD esc\xEF\xBF\xBD"},
        {std::string("nul\0", 4), false, "nul\xEF\xBF\xBD"},
        {"bad \xff\xfe end", false, "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"overlong \xC0\xAF", false, "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", false, "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A sequence cut short is one maximal ill-formed subpart: one U+FFFD.
        {"cut \xE2\x80", false, "cut \xEF\xBF\xBD"},
        {"nonchar \xEF\xBF\xBE", false, "nonchar \xEF\xBF\xBD"},
        {"dash \xE2\x80\x94 \xF0\x9F\x98\x80", false, "dash \xE2\x80\x94 \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        QOR_CHECK_EQ(xml_escape(c.text, c.attribute), c.escaped);
    }
}

}  // namespace
