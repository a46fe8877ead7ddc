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

}  // namespace harness::detail
