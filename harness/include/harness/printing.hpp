#pragma once
// How failure reports show values: the debug form of any value, through the first of
// these that fits it:
//
//   bool                         true / false
//   characters                   in single quotes, escaped ('h', '\n', '\u{202e}')
//   null pointers                nullptr
//   texts, paths                 in double quotes, escaped (quoted())
//   a debug() member             what it returns
//   a to_string() beside it      what it returns (a scoped enum shows its name this way)
//   optionals                    Some(value) / None
//   containers                   [a, b]
//   pairs and tuples             (a, b)
//   anything {fmt} formats       as {fmt} formats it ("{}")
//   an operator<< for ostreams   what it writes
//   enums                        the underlying value
//   anything else                {?}
//
// so that every value a check compares can be shown, and a type without a printer
// still compiles.

#include <concepts>
#include <filesystem>
#include <optional>
#include <ostream>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace harness {

// A text in double quotes, as it may be shown whatever it holds: \" \\ \n \r \t \0
// escaped; the other characters that could steer a terminal or reorder the line (C0,
// DEL, C1, the bidirectional controls, U+2028/U+2029) as \u{1b}, \u{9b}, \u{202e}; a byte
// that is not UTF-8 as \xff; everything else, UTF-8 included, as it is.
std::string quoted(std::string_view text);

// The character types: their values are characters (or code units of a text), shown in
// single quotes. signed char and unsigned char are small integers (std::int8_t,
// std::uint8_t) and shown as numbers.
template <class T>
concept Character = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;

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

template <class T>
concept StreamInsertable = requires(std::ostream& out, const T& v) {
    { out << v } -> std::convertible_to<std::ostream&>;
};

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

// A character in single quotes: \' \\ \n \r \t \0 by name, what could steer a terminal
// and what is no character (a surrogate, a value past U+10FFFF) as \u{1b}; a code unit of
// UTF-8 (`byte`, from a char or a char8_t) that is not ASCII as \xff.
std::string quoted_character(char32_t code, bool byte);

// What `write` puts on a string stream, given `value`: keeps <sstream> out of the
// headers a test includes.
std::string streamed(void (*write)(std::ostream&, const void*), const void* value);

template <class T>
std::string streamed(const T& value) {
    return streamed([](std::ostream& out, const void* v) { out << *static_cast<const T*>(v); },
                    &value);
}

}  // namespace detail

template <class T>
std::string debug_form(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
        // A null text must not reach the string_view of the text branch.
        if (value == nullptr) {
            return "nullptr";
        }
    }
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (Character<T>) {
        if constexpr (sizeof(T) == 1) {
            return detail::quoted_character(static_cast<unsigned char>(value), true);
        } else {
            return detail::quoted_character(static_cast<char32_t>(value), false);
        }
    } else if constexpr (std::is_null_pointer_v<T>) {
        return "nullptr";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return ::harness::quoted(std::string_view(value));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return ::harness::quoted(value.native());
    } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
        return "None";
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
    } else if constexpr (fmt::is_formattable<T>::value) {
        return fmt::format("{}", value);
    } else if constexpr (StreamInsertable<T>) {
        return detail::streamed(value);
    } else if constexpr (std::is_enum_v<T>) {
        return fmt::format("{}", static_cast<std::underlying_type_t<T>>(value));
    } else {
        return "{?}";
    }
}

}  // namespace harness
