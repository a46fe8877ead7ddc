#pragma once
// Text helpers for the machine-readable reports: UTF-8 decoding that never fails,
// and XML escaping.

#include <string>
#include <string_view>

namespace harness::detail {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Calls `visit(code_point)` for each character of `text`; every byte that does not
// begin a well-formed UTF-8 sequence yields one U+FFFD.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit);

void append_utf8(std::string& out, char32_t code_point);

// `text` as XML character data (or, with `attribute`, as a double-quoted attribute
// value): markup characters escaped, characters that XML 1.0 forbids and ill-formed
// UTF-8 replaced by U+FFFD.
std::string xml_escape(std::string_view text, bool attribute);

// xml_escape's text passed to `emit(std::string_view)` in pieces, allocating nothing:
// the form a signal handler can use.
template <class Emit>
void xml_escape_to(std::string_view text, bool attribute, Emit&& emit);

// --- implementation ---------------------------------------------------------------

// The code point of the well-formed sequence at the start of `text` and its length;
// length 0 when the first byte does not begin one.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};
Decoded decode_one(std::string_view text);

template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        const auto decoded = decode_one(text);
        if (decoded.length == 0) {
            visit(REPLACEMENT_CHARACTER);
            text.remove_prefix(1);
        } else {
            visit(decoded.code_point);
            text.remove_prefix(decoded.length);
        }
    }
}

inline bool allowed_in_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

template <class Emit>
void xml_escape_to(std::string_view text, bool attribute, Emit&& emit) {
    while (!text.empty()) {
        const auto decoded = decode_one(text);
        const std::string_view original = text.substr(0, decoded.length);
        text.remove_prefix(decoded.length == 0 ? 1 : decoded.length);
        switch (decoded.length == 0 ? REPLACEMENT_CHARACTER : decoded.code_point) {
            case '&':
                emit("&amp;");
                continue;
            case '<':
                emit("&lt;");
                continue;
            case '>':
                emit("&gt;");
                continue;
            case '"':
                emit(attribute ? "&quot;" : "\"");
                continue;
            case '\r':
                // A raw CR would be read back as a line feed.
                emit("&#13;");
                continue;
            case '\n':
                // Attribute values have their white space normalised unless escaped.
                emit(attribute ? "&#10;" : "\n");
                continue;
            case '\t':
                emit(attribute ? "&#9;" : "\t");
                continue;
            default:
                break;
        }
        // A well-formed sequence is its own UTF-8; anything else is U+FFFD's.
        emit(decoded.length != 0 && allowed_in_xml(decoded.code_point) ? original : "\xEF\xBF\xBD");
    }
}

}  // namespace harness::detail
