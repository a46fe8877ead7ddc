#include "text.hpp"

#include <fmt/format.h>

#include "qor/text/utf8.hpp"

namespace harness::detail {

using qor::text::REPLACEMENT_CHARACTER;

namespace {

bool allowed_in_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string xml_escape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    qor::text::for_each_character(
        text, [&](const qor::text::Decoded& decoded, std::string_view /*raw*/) {
            const char32_t c = decoded.code_point;
            switch (c) {
                case '&':
                    out += "&amp;";
                    return;
                case '<':
                    out += "&lt;";
                    return;
                case '>':
                    out += "&gt;";
                    return;
                case '"':
                    out += attribute ? "&quot;" : "\"";
                    return;
                case '\r':
                    // A raw CR would be read back as a line feed.
                    out += "&#13;";
                    return;
                case '\n':
                case '\t':
                    // Attribute values have their white space normalised unless escaped.
                    if (attribute) {
                        out += fmt::format("&#{};", static_cast<unsigned>(c));
                        return;
                    }
                    break;
                default:
                    break;
            }
            qor::text::append_utf8(out, allowed_in_xml(c) ? c : REPLACEMENT_CHARACTER);
        });
    return out;
}

}  // namespace harness::detail
