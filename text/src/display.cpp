#include "qor/text/display.hpp"

#include "qor/text/utf8.hpp"

namespace qor::text {
namespace {

// `value` in lower-case hex, at least `digits` digits.
void append_hex(std::string& out, char32_t value, int digits) {
    constexpr std::string_view HEX = "0123456789abcdef";
    int shown = digits;
    while (shown < 8 && (value >> (shown * 4)) != 0) {
        ++shown;
    }
    for (int shift = (shown - 1) * 4; shift >= 0; shift -= 4) {
        out += HEX[(value >> shift) & 0xF];
    }
}

// A byte that is not UTF-8: its value, never the byte (a lone 0x9B is CSI to a terminal
// that reads 8-bit controls).
void append_byte(std::string& out, unsigned char byte) {
    out += "\\x";
    append_hex(out, byte, 2);
}

// What stands for `c` inside double quotes, or nothing when it stands for itself.
std::string_view quoted_name(char32_t c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\0':
            return "\\0";
        default:
            return {};
    }
}

}  // namespace

bool steers_terminal(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029;
}

std::string display_form(std::string_view bytes, Layout layout) {
    std::string out;
    out.reserve(bytes.size() + 2);
    if (layout == Layout::Quoted) {
        out += '"';
    }
    for_each_character(bytes, [&](const Decoded& decoded, std::string_view raw) {
        const char32_t c = decoded.code_point;
        if (!decoded.well_formed) {
            for (const char byte : raw) {
                append_byte(out, static_cast<unsigned char>(byte));
            }
        } else if (layout == Layout::Quoted) {
            if (const auto name = quoted_name(c); !name.empty()) {
                out += name;
            } else if (steers_terminal(c)) {
                out += "\\u{";
                append_hex(out, c, 2);
                out += '}';
            } else {
                out += raw;
            }
        } else if (steers_terminal(c) && !(layout == Layout::Lines && (c == '\n' || c == '\t'))) {
            out += c < 0x100 ? "\\x" : "\\u";
            append_hex(out, c, c < 0x100 ? 2 : 4);
        } else {
            out += raw;
        }
    });
    if (layout == Layout::Quoted) {
        out += '"';
    }
    return out;
}

}  // namespace qor::text
