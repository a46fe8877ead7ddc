/*
 * Gathers the escaper's pieces in one string; the reservation is a minimum, since escapes lengthen
 * text.
 */
#include "text.hpp"

namespace harness::detail {

std::string xml_escape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    xml_escape_to(text, attribute, [&](std::string_view piece) { out += piece; });
    return out;
}

}  // namespace harness::detail
