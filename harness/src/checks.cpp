// The out-of-line parts of checks: the debug form of texts and of values that only an
// ostream prints, the messages of failed checks, and approximate equality.
#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "qor/text/display.hpp"
#include "qor/text/utf8.hpp"
#include "test_context.hpp"

namespace harness {

std::string quoted(std::string_view text) {
    return qor::text::display_form(text, qor::text::Layout::Quoted);
}

namespace {

// The innermost context open on this thread; each links to the one it is inside.
thread_local const Context* innermost_context = nullptr;

}  // namespace

Context::Context(std::string note, SourceLocation where)
    : note_(std::move(note)), where_(where), outer_(innermost_context) {
    innermost_context = this;
}

Context::~Context() {
    innermost_context = outer_;
}

namespace detail {

std::string open_contexts() {
    std::vector<const Context*> open;
    for (const Context* context = innermost_context; context != nullptr;
         context = context->outer()) {
        open.push_back(context);
    }
    std::string lines;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        const auto& where = (*it)->where();
        lines += fmt::format("{}context: {} ({}:{}:{})", lines.empty() ? "" : "\n", (*it)->note(),
                             where.file_name(), where.line(), where.column());
    }
    return lines;
}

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

std::string approx_message(const std::string& left, const std::string& right, Tolerance tolerance,
                           Written written) {
    return fmt::format(
               "assertion `left \u2248 right` failed (relative margin {}, absolute margin {})",
               tolerance.relative, tolerance.absolute) +
           two_sides(left, right) + "\n" + expressions(written);
}

std::string expressions(Written written) {
    return fmt::format(" left expression: {}\nright expression: {}", written.left, written.right);
}

namespace {

// Texts up to this length are compared by eye; longer ones get a mark where they differ.
constexpr std::size_t SHORT_TEXT = 40;
// How many characters of each side of the first difference an excerpt shows.
constexpr std::size_t EXCERPT_CHARACTERS = 24;

bool continues_a_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The start of the character `count` characters before `at` in `text` (or 0).
std::size_t characters_back(std::string_view text, std::size_t at, std::size_t count) {
    while (at > 0 && count > 0) {
        --at;
        while (at > 0 && continues_a_character(text[at])) {
            --at;
        }
        --count;
    }
    return at;
}

// The end of the character `count` characters after `at` in `text` (or its size).
std::size_t characters_on(std::string_view text, std::size_t at, std::size_t count) {
    while (at < text.size() && count > 0) {
        ++at;
        while (at < text.size() && continues_a_character(text[at])) {
            ++at;
        }
        --count;
    }
    return at;
}

// How many columns `shown` takes: one per character.
std::size_t columns(std::string_view shown) {
    return static_cast<std::size_t>(std::count_if(
        shown.begin(), shown.end(), [](char byte) { return !continues_a_character(byte); }));
}

// `text[from, to)` in its quoted form, with "…" where it is cut.
std::string excerpt(std::string_view text, std::size_t from, std::size_t to) {
    return (from > 0 ? "\u2026" : "") + quoted(text.substr(from, to - from)) +
           (to < text.size() ? "\u2026" : "");
}

}  // namespace

std::string first_difference(std::string_view left, std::string_view right) {
    if (left == right || std::max(left.size(), right.size()) <= SHORT_TEXT) {
        return {};
    }
    const auto [left_end, right_end] =
        std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    auto at = static_cast<std::size_t>(left_end - left.begin());
    // The excerpts start and the mark stands at the start of the character that differs.
    while (at > 0 && ((at < left.size() && continues_a_character(left[at])) ||
                      (at < right.size() && continues_a_character(right[at])))) {
        --at;
    }
    const std::size_t from = characters_back(left, at, EXCERPT_CHARACTERS);
    const std::string shown_left = excerpt(left, from, characters_on(left, at, EXCERPT_CHARACTERS));
    const std::string shown_right =
        excerpt(right, from, characters_on(right, at, EXCERPT_CHARACTERS));
    // The mark goes under the first character after the common part of the excerpt: past
    // the "…", the opening quote and the common part as quoted() shows it.
    const std::string common = quoted(left.substr(from, at - from));
    const std::size_t mark = (from > 0 ? 1 : 0) + columns(common) - 1;
    return fmt::format("first difference at byte {}:\n  left: {}\n right: {}\n        {:>{}}", at,
                       shown_left, shown_right, "^", mark + 1);
}

std::string throws_message(std::string_view expression, std::string_view type,
                           std::string_view problem) {
    return fmt::format("assertion `{}` throws `{}` failed: {}", expression, type, problem);
}

}  // namespace detail
}  // namespace harness
