// The display form of outside text, in each layout.
#include <string>
#include <string_view>

#include "harness/test.hpp"
#include "qor/text/display.hpp"

namespace {

using qor::text::Layout;

QOR_TEST(shows_outside_text_with_what_steers_a_terminal_escaped, .module = "display::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string_view bytes;
        std::string_view one_line;
        std::string_view lines;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"plain caf\xc3\xa9 \xe2\x80\x94", "plain caf\xc3\xa9 \xe2\x80\x94",
         "plain caf\xc3\xa9 \xe2\x80\x94", "\"plain caf\xc3\xa9 \xe2\x80\x94\""},
        {"a\nb\tc\r", "a\\x0ab\\x09c\\x0d", "a\nb\tc\\x0d", "\"a\\nb\\tc\\r\""},
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f", "\\x1b[2J\\x07\\x7f",
         "\"\\u{1b}[2J\\u{07}\\u{7f}\""},
        {std::string_view("nul\0", 4), "nul\\x00", "nul\\x00", "\"nul\\0\""},
        {"q\"b\\", "q\"b\\", "q\"b\\", "\"q\\\"b\\\\\""},
        // C1: NEL and CSI as characters, and a lone byte 0x9B, which is not UTF-8.
        {"\xc2\x85\xc2\x9b"
         "31m \x9b"
         "31m",
         "\\x85\\x9b31m \\x9b31m", "\\x85\\x9b31m \\x9b31m", "\"\\u{85}\\u{9b}31m \\x9b31m\""},
        // RLO, LRI, PDI, RLM, ALM, and the line and paragraph separators.
        {"\xe2\x80\xae"
         "abc\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c\xe2\x80\xa8\xe2\x80\xa9",
         "\\u202eabc\\u2066\\u2069\\u200f\\u061c\\u2028\\u2029",
         "\\u202eabc\\u2066\\u2069\\u200f\\u061c\\u2028\\u2029",
         "\"\\u{202e}abc\\u{2066}\\u{2069}\\u{200f}\\u{61c}\\u{2028}\\u{2029}\""},
        // Bytes that are not UTF-8, each by value: two different texts never look alike.
        {"cut \xe2\x82 \xff\xc0\xaf", "cut \\xe2\\x82 \\xff\\xc0\\xaf",
         "cut \\xe2\\x82 \\xff\\xc0\\xaf", "\"cut \\xe2\\x82 \\xff\\xc0\\xaf\""},
        // What stays: the escape characters' look-alikes as written, emoji, U+FFFD itself.
        {"\\x1b \xf0\x9f\x98\x80 \xef\xbf\xbd", "\\x1b \xf0\x9f\x98\x80 \xef\xbf\xbd",
         "\\x1b \xf0\x9f\x98\x80 \xef\xbf\xbd", "\"\\\\x1b \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        const auto input = qor::text::display_form(c.bytes, Layout::Quoted);
        QOR_SOFT_CHECK_EQ(qor::text::display_form(c.bytes, Layout::OneLine), c.one_line, "{}",
                          input);
        QOR_SOFT_CHECK_EQ(qor::text::display_form(c.bytes, Layout::Lines), c.lines, "{}", input);
        QOR_SOFT_CHECK_EQ(qor::text::display_form(c.bytes, Layout::Quoted), c.quoted, "{}", input);
    }
}

}  // namespace
