// The decoder: each well-formed sequence up to its boundaries, and the maximal ill-formed
// subparts that each stand for one U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness/test.hpp"
#include "qor/text/utf8.hpp"

namespace {

using qor::text::Decoded;

QOR_TEST(decodes_up_to_the_boundaries_of_utf8, .module = "utf8::tests",
         .kind = harness::TestKind::Unit) {
    // The smallest code point of each length and the overlong form just below it; the
    // edges of the surrogates and of Unicode. An ill-formed start is taken as its maximal
    // subpart: the longest prefix of a well-formed sequence, or one byte.
    struct Case {
        std::string_view bytes;
        char32_t code_point;  // U+FFFD where not well formed
        std::size_t length;
        bool well_formed;
    };
    const std::vector<Case> cases = {
        {"\x7f", 0x7f, 1, true},
        {std::string_view("\0", 1), 0, 1, true},
        {"\xc2\x80", 0x80, 2, true},
        {"\xc1\xbf", 0xfffd, 1, false},
        {"\xe0\xa0\x80", 0x800, 3, true},
        {"\xe0\x9f\xbf", 0xfffd, 1, false},
        {"\xf0\x90\x80\x80", 0x10000, 4, true},
        {"\xf0\x8f\xbf\xbf", 0xfffd, 1, false},
        {"\xed\x9f\xbf", 0xd7ff, 3, true},
        {"\xed\xa0\x80", 0xfffd, 1, false},
        {"\xee\x80\x80", 0xe000, 3, true},
        {"\xef\xbf\xbf", 0xffff, 3, true},
        {"\xf4\x8f\xbf\xbf", 0x10ffff, 4, true},
        {"\xf4\x90\x80\x80", 0xfffd, 1, false},
        {"\xf5\x80\x80\x80", 0xfffd, 1, false},
        {"\xff", 0xfffd, 1, false},
        {"\x80", 0xfffd, 1, false},
        // Cut short, by the end or by a byte that cannot follow: the bytes so far are one
        // subpart, and the byte that broke it starts the next.
        {"\xc3", 0xfffd, 1, false},
        {"\xe2\x82", 0xfffd, 2, false},
        {"\xe2\x82"
         "A",
         0xfffd, 2, false},
        {"\xf0\x9f\x98", 0xfffd, 3, false},
        {"\xf1\x80\x80\xe2", 0xfffd, 3, false},
        {"\xe2\xe2\x82\xac", 0xfffd, 1, false},
    };
    for (const Case& c : cases) {
        const Decoded decoded = qor::text::decode_one(c.bytes);
        const auto input = harness::quoted(c.bytes);
        QOR_SOFT_CHECK_EQ(static_cast<std::uint32_t>(decoded.code_point),
                          static_cast<std::uint32_t>(c.code_point), "{}", input);
        QOR_SOFT_CHECK_EQ(decoded.length, c.length, "{}", input);
        QOR_SOFT_CHECK_EQ(decoded.well_formed, c.well_formed, "{}", input);
    }
    QOR_CHECK_EQ(qor::text::decode_one("").length, 0U);
}

QOR_TEST(lossy_text_and_the_valid_prefix_agree_with_the_decoder, .module = "utf8::tests",
         .kind = harness::TestKind::Unit) {
    // Past the ASCII fast path (32 and 8 bytes at a time) too.
    const std::string ascii(40, 'a');
    struct Case {
        std::string bytes;
        std::size_t valid;
        std::string lossy;
    };
    const std::vector<Case> cases = {
        {"", 0, ""},
        {ascii, 40, ascii},
        {ascii + "\xe2\x82", 40, ascii + "\xef\xbf\xbd"},
        {"a\xe2\x82\xac\xe2\x82z", 4, "a\xe2\x82\xac\xef\xbf\xbdz"},
        {"\xed\xa0\x80!", 0, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!"},
        {"\xf1\x80\x80\xf0\x9f\x98\x80", 0, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        QOR_SOFT_CHECK_EQ(qor::text::valid_prefix(c.bytes), c.valid, "{}",
                          harness::quoted(c.bytes));
        QOR_SOFT_CHECK_EQ(qor::text::lossy(c.bytes), c.lossy, "{}", harness::quoted(c.bytes));
    }
}

QOR_TEST(encodes_each_length_of_utf8, .module = "utf8::tests", .kind = harness::TestKind::Unit) {
    const std::pair<char32_t, std::string_view> cases[] = {
        {0x41, "A"},
        {0x7ff, "\xdf\xbf"},
        {0x20ac, "\xe2\x82\xac"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& [code_point, bytes] : cases) {
        std::string out;
        qor::text::append_utf8(out, code_point);
        QOR_SOFT_CHECK_EQ(out, bytes);
        QOR_SOFT_CHECK_EQ(static_cast<std::uint32_t>(qor::text::decode_one(out).code_point),
                          static_cast<std::uint32_t>(code_point));
    }
}

}  // namespace
