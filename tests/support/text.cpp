#include "support/text.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace support {
namespace utf8 {
namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Index of the first byte at or after `from` that is not ASCII (or size).
std::size_t skip_ascii(const unsigned char* data, std::size_t from, std::size_t size) {
    std::size_t i = from;
    // Four words at a time while there is room: the common case is all ASCII.
    while (i + 32 <= size) {
        std::uint64_t w[4];
        std::memcpy(w, data + i, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3]) & HIGH_BITS) != 0) {
            break;
        }
        i += 32;
    }
    while (i + 8 <= size) {
        std::uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        if ((w & HIGH_BITS) != 0) {
            break;
        }
        i += 8;
    }
    while (i < size && data[i] < 0x80) {
        ++i;
    }
    return i;
}

// Length of the longest prefix of data[i..size) that starts a well-formed sequence
// (the "maximal subpart"), and whether that prefix is a whole sequence.
struct Sequence {
    std::size_t length;
    bool complete;
};

Sequence scan_sequence(const unsigned char* data, std::size_t i, std::size_t size) {
    const unsigned char lead = data[i];
    std::size_t need = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong three-byte forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            low = 0x90;  // no overlong four-byte forms
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return {1, false};  // a continuation byte, C0, C1 or F5..FF
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < need; ++k, low = 0x80, high = 0xBF) {
        if (i + length >= size || data[i + length] < low || data[i + length] > high) {
            return {length, false};
        }
        ++length;
    }
    return {length, true};
}

}  // namespace

std::size_t valid_prefix(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (true) {
        i = skip_ascii(data, i, size);
        if (i == size) {
            return size;
        }
        const Sequence sequence = scan_sequence(data, i, size);
        if (!sequence.complete) {
            return i;
        }
        i += sequence.length;
    }
}

}  // namespace utf8

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The code point starting at text[i] and its length. Meant for valid UTF-8; a
// sequence cut short by the end reads as U+FFFD, so nothing is read past the end.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) {
        return {0xFFFD, 1};
    }
    if (lead < 0xE0) {
        return {(char32_t(lead & 0x1F) << 6) | (byte(1) & 0x3F), 2};
    }
    if (lead < 0xF0) {
        return {(char32_t(lead & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F),
                3};
    }
    return {(char32_t(lead & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F),
            4};
}

// Unicode's White_Space property, exactly.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Characters that would move the cursor, change the terminal's state, hide text or
// reorder it: C0 controls but line feed and tab, DEL, C1 controls, and the
// bidirectional controls.
bool is_terminal_control(char32_t c) {
    return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F) || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
    std::size_t valid = utf8::valid_prefix(bytes);
    if (valid == bytes.size()) {
        return std::string(bytes);
    }
    std::string text;
    // Each input byte yields at most three output bytes. Reserving the bound up front
    // means no reallocation copies; pages that stay unwritten are never touched.
    text.reserve(bytes.size() * REPLACEMENT.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        text.append(bytes.substr(i, valid));
        i += valid;
        if (i == bytes.size()) {
            break;
        }
        // One replacement for the maximal subpart that starts here.
        i += utf8::scan_sequence(data, i, bytes.size()).length;
        text.append(REPLACEMENT);
        valid = utf8::valid_prefix(bytes.substr(i));
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = decode_at(text, 0);
        if (!is_white_space(c)) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!is_white_space(decode_at(text, start).first)) {
            break;
        }
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string escape_terminal_controls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_at(text, i);
        if (is_terminal_control(c)) {
            shown += c < 0x100 ? fmt::format("\\x{:02x}", static_cast<unsigned>(c))
                               : fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            shown.append(text.substr(i, length));
        }
        i += length;
    }
    return shown;
}

std::string shown_output(std::string_view bytes) {
    return escape_terminal_controls(lossy_text(bytes));
}

bool is_blank(std::string_view bytes) {
    return trim_white_space(lossy_text(bytes)).empty();
}

}  // namespace support
