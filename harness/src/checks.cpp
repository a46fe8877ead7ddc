// The out-of-line parts of checks: the debug form of texts and of values that only an
// ostream prints, the messages of failed checks, and approximate equality.
#include <cxxabi.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "invoke.hpp"
#include "qor/text/display.hpp"
#include "qor/text/utf8.hpp"

namespace harness {

std::string quoted(std::string_view text) {
    return qor::text::display_form(text, qor::text::Layout::Quoted);
}

namespace detail {

void report(Failure failure, OnFailure on_failure) {
    if (on_failure == OnFailure::Stop) {
        throw std::move(failure);
    }
    // The running test's failures and its output belong to the invoking of the test.
    record_soft_failure(failure);
}

std::string quoted_character(char32_t code, bool byte) {
    std::string out = "'";
    switch (code) {
        case '\'':
            out += "\\'";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (byte && code >= 0x80) {
                out += fmt::format("\\x{:02x}", static_cast<unsigned>(code));
            } else if (qor::text::steers_terminal(code) || code > 0x10FFFF ||
                       (code >= 0xD800 && code <= 0xDFFF)) {
                out += fmt::format("\\u{{{:02x}}}", static_cast<std::uint32_t>(code));
            } else {
                qor::text::append_utf8(out, code);
            }
    }
    return out + "'";
}

std::string current_exception_type() {
    const std::type_info* const type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        return "unknown";
    }
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

std::string streamed(void (*write)(std::ostream&, const void*), const void* value) {
    std::ostringstream out;
    write(out, value);
    return std::move(out).str();
}

std::string two_sides(const std::string& left, const std::string& right) {
    return fmt::format("\n  left: {}\n right: {}", left, right);
}

std::string comparison_message(std::string_view op, const std::string& left,
                               const std::string& right,
                               const std::optional<std::string>& message) {
    std::string text = fmt::format("assertion `left {} right` failed", op);
    if (message) {
        text += ": ";
        text += *message;
    }
    return text + two_sides(left, right);
}

bool approximately_equal(long double left, long double right, Tolerance tolerance) {
    if (left == right) {
        return true;
    }
    // Past this point an infinity would be within any relative margin of anything.
    if (!std::isfinite(left) || !std::isfinite(right)) {
        return false;
    }
    const long double difference = std::fabs(left - right);
    const long double scale = std::fmax(std::fabs(left), std::fabs(right));
    return difference <= static_cast<long double>(tolerance.relative) * scale ||
           difference <= static_cast<long double>(tolerance.absolute);
}

std::string approx_message(const std::string& left, const std::string& right, Tolerance tolerance) {
    return fmt::format(
               "assertion `left \u2248 right` failed (relative margin {}, absolute margin {})",
               tolerance.relative, tolerance.absolute) +
           two_sides(left, right);
}

std::string throws_message(std::string_view expression, std::string_view type,
                           std::string_view problem) {
    return fmt::format("assertion `{}` throws `{}` failed: {}", expression, type, problem);
}

}  // namespace detail
}  // namespace harness
