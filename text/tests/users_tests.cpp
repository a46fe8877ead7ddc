// The three users of the shared text library read the same bytes alike: the harness (its
// XML escaping and the debug form of texts), the support layer (the text of a tool's
// output, and how a failure message shows it) and vesk (its diagnostics).
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.hpp"  // vesk
#include "harness/test.hpp"
#include "support/text.hpp"
#include "text.hpp"  // harness::detail::xml_escape

namespace {

// A run of characters, or a maximal ill-formed subpart: one U+FFFD in every text that
// replaces, its bytes by value where they are shown.
struct Piece {
    std::string_view bytes;
    bool ill_formed = false;
};

constexpr std::string_view U_FFFD = "\xEF\xBF\xBD";

std::string hex_bytes(std::string_view bytes) {
    std::string out;
    for (const char byte : bytes) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(byte));
    }
    return out;
}

QOR_TEST(the_three_users_decode_the_same_bytes_alike, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    const std::vector<std::vector<Piece>> cases = {
        {{"cut "}, {"\xE2\x82", true}, {" end"}},
        {{"tail "}, {"\xE2\x82", true}},
        {{"\xF0\x9F\x98", true}, {"x"}},
        {{"\xF1\x80\x80", true}, {"\xE2\x82\xAC"}},
        {{"\xC0", true}, {"\xAF", true}},
        {{"\xED", true}, {"\xA0", true}, {"\x80", true}},
        {{"\xE0", true}, {"\x80", true}, {"\x80", true}},
        {{"\xF4", true}, {"\x90", true}, {"\x80", true}, {"\x80", true}},
        {{"\xFF", true}, {"\xFE", true}},
        {{"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"}},
    };
    for (const auto& pieces : cases) {
        std::string bytes;
        std::string replaced;
        std::string by_value;
        for (const auto& piece : pieces) {
            bytes += piece.bytes;
            replaced += piece.ill_formed ? U_FFFD : piece.bytes;
            by_value += piece.ill_formed ? hex_bytes(piece.bytes) : std::string(piece.bytes);
        }
        const auto input = harness::quoted(bytes);
        QOR_SOFT_CHECK_EQ(harness::detail::xml_escape(bytes, false), replaced, "harness, {}",
                          input);
        QOR_SOFT_CHECK_EQ(support::lossy_text(bytes), replaced, "support, {}", input);
        QOR_SOFT_CHECK_EQ(vesk::diagnostic_line(bytes), "vesk: " + by_value + "\n", "vesk, {}",
                          input);
    }
}

QOR_TEST(the_three_users_escape_what_steers_a_terminal, .module = "text::tests",
         .kind = harness::TestKind::Unit) {
    // ESC, CR, DEL, the C1 controls NEL and CSI, RLO, LRI, RLM, ALM, the line and
    // paragraph separators, and a lone byte 0x9B (CSI to a terminal that reads 8 bits).
    const std::string_view steering[] = {
        "\x1b",         "\r",           "\x7f",     "\xC2\x85",     "\xC2\x9B",     "\xE2\x80\xAE",
        "\xE2\x81\xA6", "\xE2\x80\x8F", "\xD8\x9C", "\xE2\x80\xA8", "\xE2\x80\xA9", "\x9B",
    };
    for (const auto character : steering) {
        const std::string bytes = "a" + std::string(character) + "[2Jz";
        const std::string shown[] = {harness::quoted(bytes), support::shown_output(bytes),
                                     vesk::diagnostic_line(bytes)};
        for (const auto& text : shown) {
            QOR_SOFT_CHECK_MSG(text.find('a') != std::string::npos &&
                                   text.find("[2Jz") != std::string::npos &&
                                   text.find(character) == std::string::npos,
                               "{} shown as {}", hex_bytes(bytes), hex_bytes(text));
        }
    }
}

}  // namespace
