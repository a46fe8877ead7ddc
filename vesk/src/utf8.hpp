#pragma once
// UTF-8: decoding one well-formed sequence, and encoding a code point.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// The code point of the well-formed sequence at the start of `text` and its length;
// length 0 when the bytes there begin none (overlong forms, encoded surrogates and
// values beyond U+10FFFF are not well-formed).
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};
Decoded decode_one(std::string_view text);

// Appends `code_point` (at most U+10FFFF). A surrogate is written in the same three-byte
// form as any other code point of its range.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vesk
