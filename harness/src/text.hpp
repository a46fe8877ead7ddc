#pragma once
// XML escaping for the machine-readable reports. Decoding is the shared text library's
// (qor/text/utf8.hpp): one U+FFFD per maximal ill-formed subpart.

#include <string>
#include <string_view>

#include "qor/text/utf8.hpp"

namespace harness::detail {

// `text` as XML character data (or, with `attribute`, as a double-quoted attribute
// value): markup characters escaped, characters that XML 1.0 forbids and ill-formed
// UTF-8 replaced by U+FFFD.
std::string xml_escape(std::string_view text, bool attribute);

// xml_escape's text passed to `emit(std::string_view)` in pieces, allocating nothing:
// the form a signal handler can use.
template <class Emit>
void xml_escape_to(std::string_view text, bool attribute, Emit&& emit);

// --- implementation ---------------------------------------------------------------

inline bool allowed_in_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

template <class Emit>
void xml_escape_to(std::string_view text, bool attribute, Emit&& emit) {
    qor::text::for_each_character(
        text, [&](const qor::text::Decoded& decoded, std::string_view raw) {
            switch (decoded.code_point) {
                case '&':
                    emit("&amp;");
                    return;
                case '<':
                    emit("&lt;");
                    return;
                case '>':
                    emit("&gt;");
                    return;
                case '"':
                    emit(attribute ? "&quot;" : "\"");
                    return;
                case '\r':
                    // A raw CR would be read back as a line feed.
                    emit("&#13;");
                    return;
                case '\n':
                    // Attribute values have their white space normalised unless escaped.
                    emit(attribute ? "&#10;" : "\n");
                    return;
                case '\t':
                    emit(attribute ? "&#9;" : "\t");
                    return;
                default:
                    break;
            }
            // A well-formed sequence is its own UTF-8; anything else is U+FFFD's.
            emit(decoded.well_formed && allowed_in_xml(decoded.code_point) ? raw : "\xEF\xBF\xBD");
        });
}

}  // namespace harness::detail
