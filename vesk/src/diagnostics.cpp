#include "diagnostics.hpp"

#include <unistd.h>

#include <cerrno>

#include "utf8.hpp"

namespace vesk {
namespace {

constexpr std::size_t MAX_QUOTED = 120;
constexpr char HEX[] = "0123456789abcdef";

void append_hex(std::string& out, char32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += HEX[(value >> shift) & 0xf];
    }
}

// Characters that would break the line, hide text or reorder it on a terminal.
bool must_escape(char32_t code) {
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x061c || code == 0x200e ||
           code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string diagnostic_line(std::string_view message) {
    std::string line = "vesk: ";
    line.reserve(line.size() + message.size() + 1);
    while (!message.empty()) {
        const Decoded c = decode_one(message);
        if (c.length == 0) {
            line += "\\x";  // a byte that is no UTF-8 is shown, not passed on
            append_hex(line, static_cast<unsigned char>(message.front()), 2);
            message.remove_prefix(1);
            continue;
        }
        if (must_escape(c.code_point)) {
            line += c.code_point < 0x100 ? "\\x" : "\\u";
            append_hex(line, c.code_point, c.code_point < 0x100 ? 2 : 4);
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

std::string shortened_quote(std::string_view value) {
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "\"" + std::string(...).
    std::string out = "\"";
    if (value.size() <= MAX_QUOTED) {
        out += value;
        out += '"';
        return out;
    }
    // Cut before a UTF-8 continuation byte, so that no character is split.
    std::size_t cut = MAX_QUOTED;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) {
        --cut;
    }
    out += value.substr(0, cut);
    out += "\"... (" + std::to_string(value.size()) + " bytes)";
    return out;
}

}  // namespace vesk
