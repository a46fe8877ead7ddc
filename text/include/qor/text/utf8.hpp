#pragma once
// UTF-8: the one decoder of the repository. Bytes that begin no well-formed sequence are
// taken a maximal subpart at a time (the longest prefix of a well-formed sequence, or one
// byte), and each such subpart stands for one U+FFFD: the truncated `E2 82` is one
// replacement, `C0 AF` two, `ED A0 80` three. This is the Unicode standard's recommended
// practice and what the WHATWG decoder does, so a text reads the same here as in a browser
// or an editor.

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One step of decoding.
struct Decoded {
    char32_t code_point = REPLACEMENT_CHARACTER;  // U+FFFD when not well formed
    std::size_t length = 0;                       // bytes taken: 1 to 4; 0 only for no bytes
    bool well_formed = false;
};

// The character at the start of `bytes`, or the maximal ill-formed subpart there.
Decoded decode_one(std::string_view bytes);

// Calls `visit(decoded, raw)` for each character and each maximal ill-formed subpart of
// `bytes`, in order; `raw` is the bytes it was decoded from.
template <class Visit>
void for_each_character(std::string_view bytes, Visit&& visit) {
    while (!bytes.empty()) {
        const Decoded decoded = decode_one(bytes);
        visit(decoded, bytes.substr(0, decoded.length));
        bytes.remove_prefix(decoded.length);
    }
}

// Length of the well-formed prefix of `bytes` (bytes.size() when all of it is).
std::size_t valid_prefix(std::string_view bytes);

inline bool is_valid(std::string_view bytes) {
    return valid_prefix(bytes) == bytes.size();
}

// Valid UTF-8 unchanged; each maximal ill-formed subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends `code_point` (at most U+10FFFF) in UTF-8. A surrogate is written in the same
// three-byte form as any other code point of its range.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace qor::text
