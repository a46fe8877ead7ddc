#include "qor/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qor::text {
namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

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

}  // namespace

Decoded decode_one(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char lead = data[0];
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The well-formed sequences, as the Unicode standard tabulates them: the lead byte
    // fixes the length and the range of the second byte; later bytes are 80..BF.
    std::size_t need = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong three-byte forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;  // no overlong four-byte forms
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return {REPLACEMENT_CHARACTER, 1, false};  // a continuation byte, C0, C1 or F5..FF
    }
    std::size_t length = 1;
    for (; length <= need; ++length, low = 0x80, high = 0xBF) {
        // The bytes so far are the maximal subpart: the byte that breaks it starts the next.
        if (length == bytes.size() || data[length] < low || data[length] > high) {
            return {REPLACEMENT_CHARACTER, length, false};
        }
        value = (value << 6) | (data[length] & 0x3F);
    }
    return {value, length, true};
}

std::size_t valid_prefix(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (true) {
        i = skip_ascii(data, i, size);
        if (i == size) {
            return size;
        }
        const Decoded decoded = decode_one(bytes.substr(i));
        if (!decoded.well_formed) {
            return i;
        }
        i += decoded.length;
    }
}

std::string lossy(std::string_view bytes) {
    std::size_t valid = valid_prefix(bytes);
    if (valid == bytes.size()) {
        return std::string(bytes);
    }
    std::string text;
    // Each input byte yields at most three output bytes. Reserving the bound up front
    // means no reallocation copies; pages that stay unwritten are never touched.
    text.reserve(bytes.size() * REPLACEMENT.size());
    while (!bytes.empty()) {
        text.append(bytes.substr(0, valid));
        bytes.remove_prefix(valid);
        if (bytes.empty()) {
            break;
        }
        text.append(REPLACEMENT);
        bytes.remove_prefix(decode_one(bytes).length);
        valid = valid_prefix(bytes);
    }
    return text;
}

void append_utf8(std::string& out, char32_t code_point) {
    const auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

}  // namespace qor::text
