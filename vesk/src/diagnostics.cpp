#include "diagnostics.hpp"

#include <unistd.h>

#include <cerrno>

namespace vesk {
namespace {

constexpr std::size_t MAX_QUOTED = 120;
constexpr char HEX[] = "0123456789abcdef";

void append_hex(std::string& out, unsigned value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += HEX[(value >> shift) & 0xf];
    }
}

// The code point and length of the well-formed UTF-8 sequence at the start of `s`;
// length 0 when the bytes there are no such sequence.
struct Decoded {
    unsigned code = 0;
    std::size_t length = 0;
};

Decoded decode_utf8(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    unsigned code = 0;
    unsigned min = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, code = lead & 0x1f, min = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code = lead & 0x0f, min = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (s.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return {};
        }
        code = (code << 6) | (byte(i) & 0x3f);
    }
    // Overlong forms, encoded surrogates and values beyond Unicode are not UTF-8.
    if (code < min || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
        return {};
    }
    return {code, length};
}

// Characters that would break the line, hide text or reorder it on a terminal.
bool must_escape(unsigned code) {
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x061c || code == 0x200e ||
           code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string diagnostic_line(std::string_view message) {
    std::string line = "vesk: ";
    line.reserve(line.size() + message.size() + 1);
    while (!message.empty()) {
        const Decoded c = decode_utf8(message);
        if (c.length == 0) {
            line += "\\x";  // a byte that is no UTF-8 is shown, not passed on
            append_hex(line, static_cast<unsigned char>(message.front()), 2);
            message.remove_prefix(1);
            continue;
        }
        if (must_escape(c.code)) {
            line += c.code < 0x100 ? "\\x" : "\\u";
            append_hex(line, c.code, c.code < 0x100 ? 2 : 4);
        } else {
            line.append(message.substr(0, c.length));
        }
        message.remove_prefix(c.length);
    }
    line += '\n';
    return line;
}

void StderrDiagnostics::report(std::string_view message) {
    const std::string line = diagnostic_line(message);
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere left to report to
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string quoted_value(std::string_view value) {
    if (value.size() <= MAX_QUOTED) {
        return "\"" + std::string(value) + "\"";
    }
    // Cut before a UTF-8 continuation byte, so that no character is split.
    std::size_t cut = MAX_QUOTED;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) {
        --cut;
    }
    return "\"" + std::string(value.substr(0, cut)) + "\"... (" + std::to_string(value.size()) +
           " bytes)";
}

}  // namespace vesk
