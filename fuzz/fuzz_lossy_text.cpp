// Differential fuzzing of support::lossy_text against a direct transcription of
// the well-formed byte sequence table of UTF-8, with the "maximal subpart"
// replacement rule; and of trim_white_space / is_blank on its result.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace {

// Each input is decoded twice, by support::lossy_text and by a slow table-driven reference, and
// any difference aborts the process. Only after the two agree is the decoded text trimmed, because
// the scalar decoding helpers do no validation and rely on well-formed UTF-8. The trimmed view
// must lie inside the decoded text and have no white space at either end, and is_blank on the raw
// input must agree with the trimmed view being empty.
struct ByteRange {
    unsigned char lo;
    unsigned char hi;
};

// Allowed ranges of the 2nd..4th byte for a lead byte; count 0 means the lead is
// ill-formed on its own.
struct LeadRule {
    int continuation_count;
    ByteRange second;
};

// Only the second byte ever has a narrowed range. Stray continuation bytes, 0xC0, 0xC1 and
// everything above 0xF4 fall through to count 0.
LeadRule rule_for(unsigned char lead) {
    constexpr ByteRange tail{0x80, 0xBF};
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {1, tail};
    }
    if (lead == 0xE0) {
        // A lower second byte would be an overlong form of a value below U+0800.
        return {2, {0xA0, 0xBF}};
    }
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        return {2, tail};
    }
    if (lead == 0xED) {
        // ED A0 80 would encode the surrogate U+D800, so the range stops at 0x9F.
        return {2, {0x80, 0x9F}};
    }
    if (lead == 0xF0) {
        return {3, {0x90, 0xBF}};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {3, tail};
    }
    if (lead == 0xF4) {
        // F4 90 80 80 would be 0x110000, just past the last code point.
        return {3, {0x80, 0x8F}};
    }
    return {0, tail};
}

std::string reference_lossy(std::string_view in) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        const LeadRule rule = rule_for(lead);
        if (rule.continuation_count == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // For F0 9F 98 41, taken reaches 3 and 0x41 is refused: one replacement covers the three
        // bytes, and 0x41 is then read afresh as a lead.
        std::size_t taken = 1;  // bytes of the longest valid prefix
        for (int k = 0; k < rule.continuation_count; ++k) {
            if (i + taken >= in.size()) {
                break;
            }
            const auto b = static_cast<unsigned char>(in[i + taken]);
            const ByteRange range = k == 0 ? rule.second : ByteRange{0x80, 0xBF};
            if (b < range.lo || b > range.hi) {
                break;
            }
            ++taken;
        }
        if (taken == static_cast<std::size_t>(rule.continuation_count) + 1) {
            out += in.substr(i, taken);
        } else {
            out += replacement;
        }
        i += taken;
    }
    return out;
}

// Decodes one scalar value of valid UTF-8 at `pos`; returns its length.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    }
    return len;
}

// The last scalar value of valid, non-empty UTF-8.
char32_t last_scalar(std::string_view s) {
    // An empty view would wrap this index around, so callers must rule that out first.
    std::size_t pos = s.size() - 1;
    while ((static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) {
        --pos;
    }
    char32_t cp = 0;
    decode_at(s, pos, cp);
    return cp;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

[[noreturn]] void fail(std::string_view what, std::string_view input) {
    std::cerr << "lossy_text fuzz failure: " << what << " (input of " << input.size()
              << " bytes)\n";
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string text = support::lossy_text(input);
    if (text != reference_lossy(input)) {
        fail("differs from the reference decoding", input);
    }

    // The view points into text, which therefore has to outlive it.
    const std::string_view trimmed = support::trim_white_space(text);
    const std::string_view whole(text);
    if (!trimmed.empty()) {
        if (trimmed.data() < whole.data() ||
            trimmed.data() + trimmed.size() > whole.data() + whole.size()) {
            fail("trimmed text is not a slice of its input", input);
        }
        char32_t first = 0;
        decode_at(trimmed, 0, first);
        if (is_white_space(first) || is_white_space(last_scalar(trimmed))) {
            fail("trimmed text still starts or ends with white space", input);
        }
    }
    // An ill-formed byte decodes to U+FFFD, which is not white space, so the input FF must not
    // count as blank.
    if (support::is_blank(input) != trimmed.empty()) {
        fail("is_blank disagrees with trim", input);
    }
    return 0;
}
