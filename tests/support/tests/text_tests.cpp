#include <string>
#include <string_view>

#include "harness/test.hpp"
#include "suites.hpp"
#include "support/text.hpp"

namespace {

using namespace std::string_literals;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

QOR_TEST(lossy_text_keeps_valid_utf8, .module = "text::tests", .kind = harness::TestKind::Unit) {
    for (const std::string& valid :
         {""s, "plain ascii"s, "nul\0inside"s, "\xC2\x80 \xDF\xBF"s,
          "\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD"s,
          "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"s, "caf\xC3\xA9 \xE2\x82\xAC"s}) {
        QOR_CHECK_EQ(support::lossy_text(valid), valid);
    }
}

QOR_TEST(lossy_text_replaces_each_maximal_ill_formed_subpart, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        // lone continuation bytes and bytes that never start a sequence
        {"\x80", R},
        {"\xBF\x80", R + R},
        {"\xC0\xAF", R + R},
        {"\xC1\xBF", R + R},
        {"\xF5\x80", R + R},
        {"\xFE\xFF", R + R},
        // overlong forms
        {"\xE0\x80", R + R},
        {"\xE0\x80\xAF", R + R + R},
        {"\xF0\x80\x80\xAF", R + R + R + R},
        // truncated sequences: one replacement for the whole started prefix
        {"\xC2", R},
        {"a\xE2\x82", "a" + R},
        {"\xF0\x9F\x98", R},
        {"\xF0\x9F\x98x", R + "x"},
        {"\xE2\x82\x41", R + "A"},
        {"\xE2\x28\xA1", R + "(" + R},
        // surrogates and code points above U+10FFFF
        {"\xED\xA0\x80", R + R + R},
        {"\xED\xBF\xBF", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
        // the mixed example of the Unicode standard's chapter on conformance
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const auto& [bytes, text] : cases) {
        QOR_CHECK_EQ(support::lossy_text(bytes), text, "input {}", harness::quoted(bytes));
    }
}

// A view may end inside a sequence while the bytes go on in memory: what lies past
// its end is never read (a std::string's terminating NUL would hide such a read).
QOR_TEST(sequences_cut_by_the_end_of_a_view_are_ill_formed, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string_view bytes;
        std::string text;
    };
    const Case cases[] = {
        {std::string_view("\xE2\x82\xAC", 2), R},
        {std::string_view("\xC3\xA9", 1), R},
        {std::string_view("\xF0\x9F\x98\x80", 3), R},
        {std::string_view("ab\xF0\x9F\x98\x80", 4), "ab" + R},
        {std::string_view("\xE2\x82\xAC\xE2\x82\xAC", 5), "\xE2\x82\xAC" + R},
    };
    for (const auto& [bytes, text] : cases) {
        QOR_CHECK_EQ(support::lossy_text(bytes), text, "input {}", harness::quoted(bytes));
        QOR_CHECK(!support::is_blank(bytes));
    }
    // A cut white-space character is no white space.
    QOR_CHECK(!support::is_blank(std::string_view(" \xC2\xA0", 2)));
}

// The ASCII fast path reads words: a bad byte or a multibyte character must be
// found at every offset within and across them.
QOR_TEST(lossy_text_finds_bytes_at_every_offset, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    for (std::size_t size = 1; size <= 72; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            std::string bad(size, 'x');
            bad[at] = '\xFF';
            const std::string expected = std::string(at, 'x') + R + std::string(size - at - 1, 'x');
            QOR_CHECK_EQ(support::lossy_text(bad), expected, "size {} offset {}", size, at);

            const std::string good = std::string(at, 'x') + "\xE2\x82\xAC" + std::string(size, 'y');
            QOR_CHECK_EQ(support::lossy_text(good), good, "size {} offset {}", size, at);
        }
    }
}

QOR_TEST(trim_white_space_removes_exactly_white_space, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    // Every White_Space character, once.
    const std::string all_white =
        "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80"
        "\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86"
        "\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
        "\xE2\x81\x9F\xE3\x80\x80";
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {all_white, ""},
        {all_white + "a b" + all_white, "a b"},
        {"  \t\n abc \r\n", "abc"},
        // look-alikes that are not White_Space stay
        {"\x1C\x1D\x1E\x1F", "\x1C\x1D\x1E\x1F"},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // U+FEFF
        {"\xE1\xA0\x8E", "\xE1\xA0\x8E"},                            // U+180E
        {" \xE2\x80\x8A\xE2\x80\x8B ", "\xE2\x80\x8B"},
    };
    for (const auto& [text, trimmed] : cases) {
        QOR_CHECK_EQ(std::string(support::trim_white_space(text)), trimmed, "input {}",
                     harness::quoted(text));
    }
}

QOR_TEST(is_blank_judges_the_decoded_text, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string bytes;
        bool blank;
    };
    const Case cases[] = {
        {"", true},      {"\n\n  \r\n\t", true}, {"\xC2\xA0\xE3\x80\x80", true},
        {" x ", false},  {"\xFF", false},        {" \xE2\x82", false},
        {"\x1F", false},
    };
    for (const auto& [bytes, blank] : cases) {
        QOR_CHECK_EQ(support::is_blank(bytes), blank, "input {}", harness::quoted(bytes));
    }
}

// Tool output quoted into a failure message cannot steer the terminal the report is
// read on; line feeds, tabs and all printable text stay as they are.
QOR_TEST(shown_output_escapes_terminal_controls, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string bytes;
        std::string_view shown;
    };
    const Case cases[] = {
        {"\x1b[8mhidden\x1b[0m", "\\x1b[8mhidden\\x1b[0m"},
        {"line\nnext\tcell", "line\nnext\tcell"},
        {"over\rwrite\b\a\x7f", "over\\x0dwrite\\x08\\x07\\x7f"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"\xC2\x9B"
         "31m C1 CSI",
         "\\x9b31m C1 CSI"},
        {"\xE2\x80\xAE"
         "desrever \xD8\x9C \xE2\x81\xA6",
         "\\u202edesrever \\u061c \\u2066"},
        {"caf\xC3\xA9 \xE2\x80\x94 \\x1b as written", "caf\xC3\xA9 \xE2\x80\x94 \\x1b as written"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},  // decoded first: U+FFFD is printable
    };
    for (const auto& [bytes, shown] : cases) {
        QOR_CHECK_EQ(support::shown_output(bytes), shown);
    }
}

const harness::TestDesc* const TESTS[] = {
    &is_blank_judges_the_decoded_text_test,
    &lossy_text_finds_bytes_at_every_offset_test,
    &lossy_text_keeps_valid_utf8_test,
    &lossy_text_replaces_each_maximal_ill_formed_subpart_test,
    &sequences_cut_by_the_end_of_a_view_are_ill_formed_test,
    &shown_output_escapes_terminal_controls_test,
    &trim_white_space_removes_exactly_white_space_test,
};

}  // namespace

harness::Registry support::testing::text_suite() {
    return TESTS;
}
