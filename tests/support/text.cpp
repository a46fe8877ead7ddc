/*
 * Wraps the qor::text library for the support layer and adds its own white-space trimming.
 * is_blank and shown_output take raw bytes, so both pass them through lossy_text before trimming
 * or escaping.
 */
#include "support/text.hpp"

#include "qor/text/display.hpp"
#include "qor/text/utf8.hpp"
#include "support/utf8.hpp"

namespace support {
namespace utf8 {

std::size_t valid_prefix(std::string_view bytes) {
    return qor::text::valid_prefix(bytes);
}

}  // namespace utf8

namespace {

// Unicode's White_Space property, exactly.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The start of the last character of `text` (valid UTF-8, not empty).
std::size_t last_character(std::string_view text) {
    // An empty text would wrap this index around; the caller's loop condition rules that out.
    std::size_t start = text.size() - 1;
    // Continuation bytes have the form 10xxxxxx: for a text ending in E2 82 AC, this passes AC and
    // 82 and stops at E2.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return start;
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
    return qor::text::lossy(bytes);
}

// The result is a view into the caller's bytes, so it must not outlive them.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto first = qor::text::decode_one(text);
        if (!is_white_space(first.code_point)) {
            break;
        }
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        const std::size_t start = last_character(text);
        if (!is_white_space(qor::text::decode_one(text.substr(start)).code_point)) {
            break;
        }
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string escape_terminal_controls(std::string_view text) {
    return qor::text::display_form(text, qor::text::Layout::Lines);
}

std::string shown_output(std::string_view bytes) {
    return escape_terminal_controls(lossy_text(bytes));
}

// An ill-formed byte becomes U+FFFD, which is not white space, so "\xFF" is not blank, while empty
// input is.
bool is_blank(std::string_view bytes) {
    return trim_white_space(lossy_text(bytes)).empty();
}

}  // namespace support
