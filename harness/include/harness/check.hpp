#pragma once
// Checks: each raises harness::Failure out of the test when it does not hold.
//
//   QOR_CHECK(cond)                      "assertion failed: cond" (the condition as written)
//   QOR_CHECK_MSG(cond, fmt, args...)    the formatted message
//   QOR_CHECK_EQ(left, right)            "assertion `left == right` failed" + the two values
//   QOR_CHECK_EQ(left, right, fmt, ...)  "assertion `left == right` failed: {message}" + values
//   QOR_CHECK_NE(...)                    the same with "!="
//   harness::expect(...)                 steps that must succeed, values that must be present
//                                        (result.hpp)

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include "harness/source_location.hpp"

#include <fmt/format.h>

namespace harness {

// The failure of a check: the message and where the check stands.
class Failure : public std::exception {
  public:
    Failure(std::string message, SourceLocation where)
        : message_(std::move(message)), where_(where) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    const SourceLocation& where() const { return where_; }

  private:
    std::string message_;
    SourceLocation where_;
};

// Fails the running test with `message`.
[[noreturn]] inline void fail(std::string message,
                              SourceLocation where = SourceLocation::current()) {
    throw Failure(std::move(message), where);
}

// A text in double quotes, with \" \\ \n \r \t \0 escaped and other control
// characters as \u{XX}; everything else, UTF-8 included, as it is.
std::string quoted(std::string_view text);

template <class T>
concept HasDebugMember = requires(const T& v) {
    { v.debug() } -> std::convertible_to<std::string>;
};

// A type whose name for a value is found beside it, as harness::to_string(ErrorKind) is.
template <class T>
concept HasToString = requires(const T& v) {
    { to_string(v) } -> std::convertible_to<std::string_view>;
};

template <class T>
concept TupleLike = requires {
    std::tuple_size<T>::value;
};

// The debug form of a value in failure reports: texts quoted with escapes, numbers
// plain, optionals as Some(..)/None, containers as [a, b], pairs and tuples as (a, b),
// types with a debug() member or a to_string() beside them through it, anything else
// through {fmt}.
template <class T>
std::string debug_form(const T& value);

namespace detail {

// Appends the debug form of `item` to a list being written.
template <class Item>
void append_item(std::string& out, bool& first, const Item& item) {
    out += first ? "" : ", ";
    out += debug_form(item);
    first = false;
}

}  // namespace detail

template <class T>
std::string debug_form(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return ::harness::quoted(std::string_view(value));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return ::harness::quoted(value.native());
    } else if constexpr (HasDebugMember<T>) {
        return value.debug();
    } else if constexpr (HasToString<T>) {
        return std::string(to_string(value));
    } else if constexpr (requires {
                             value.has_value();
                             *value;
                         }) {
        return value.has_value() ? "Some(" + debug_form(*value) + ")" : std::string("None");
    } else if constexpr (std::ranges::input_range<T>) {
        std::string out = "[";
        bool first = true;
        for (const auto& item : value) {
            detail::append_item(out, first, item);
        }
        return out + "]";
    } else if constexpr (TupleLike<T>) {
        std::string out = "(";
        bool first = true;
        std::apply([&](const auto&... items) { (detail::append_item(out, first, items), ...); },
                   value);
        return out + ")";
    } else {
        return fmt::format("{}", value);
    }
}

namespace detail {

[[noreturn]] void fail_comparison(std::string_view op, const std::string& left,
                                  const std::string& right, std::optional<std::string> message,
                                  SourceLocation where);

template <class L, class R>
bool equal(const L& left, const R& right) {
    if constexpr (std::is_integral_v<L> && std::is_integral_v<R> && !std::is_same_v<L, bool> &&
                  !std::is_same_v<R, bool>) {
        return std::cmp_equal(left, right);
    } else {
        return left == right;
    }
}

template <class L, class R>
void check_eq(const L& left, const R& right, SourceLocation where,
              std::optional<std::string> message = std::nullopt) {
    if (!equal(left, right)) {
        fail_comparison("==", debug_form(left), debug_form(right), std::move(message), where);
    }
}

template <class L, class R>
void check_ne(const L& left, const R& right, SourceLocation where,
              std::optional<std::string> message = std::nullopt) {
    if (equal(left, right)) {
        fail_comparison("!=", debug_form(left), debug_form(right), std::move(message), where);
    }
}

}  // namespace detail
}  // namespace harness

#define QOR_CHECK(cond)                                                                        \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            ::harness::fail("assertion failed: " #cond, ::harness::SourceLocation::current()); \
        }                                                                                      \
    } while (false)

#define QOR_CHECK_MSG(cond, ...)                                                               \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            ::harness::fail(::fmt::format(__VA_ARGS__), ::harness::SourceLocation::current()); \
        }                                                                                      \
    } while (false)

#define QOR_CHECK_EQ(left, right, ...)                               \
    ::harness::detail::check_eq((left), (right),                     \
                                ::harness::SourceLocation::current() \
                                    __VA_OPT__(, ::fmt::format(__VA_ARGS__)))

#define QOR_CHECK_NE(left, right, ...)                               \
    ::harness::detail::check_ne((left), (right),                     \
                                ::harness::SourceLocation::current() \
                                    __VA_OPT__(, ::fmt::format(__VA_ARGS__)))
