#include "diagnostics.hpp"

#include <unistd.h>

#include <cerrno>

namespace vesk {
namespace {

constexpr std::size_t MAX_QUOTED = 120;
constexpr char HEX[] = "0123456789abcdef";

}  // namespace

std::string diagnostic_line(std::string_view message) {
    std::string line = "vesk: ";
    line.reserve(line.size() + message.size() + 1);
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            line += "\\x";
            line += HEX[byte >> 4];
            line += HEX[byte & 0xf];
        } else {
            line += c;
        }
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
    return "\"" + std::string(value.substr(0, MAX_QUOTED)) + "\"... (" +
           std::to_string(value.size()) + " bytes)";
}

}  // namespace vesk
