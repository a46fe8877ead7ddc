#include "diagnostics.hpp"

#include <unistd.h>

#include <cerrno>

#include "qor/text/display.hpp"

namespace vesk {
namespace {

constexpr std::size_t MAX_QUOTED = 120;
}  // namespace

std::string diagnostic_line(std::string_view message) {
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "..." + std::string(...).
    std::string line = "vesk: ";
    line += qor::text::display_form(message, qor::text::Layout::OneLine);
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
