#pragma once
// Where a check stands in the source: file, line and column, taken where the check is
// written.
//
// The harness's own type rather than std::source_location: libstdc++ declares that
// only for compilers with __builtin_source_location (GCC; clang from version 15), and
// one layout for every compiler lets a program built by one use a harness built by the
// other.

#include <concepts>
#include <cstdint>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace harness {

class SourceLocation {
  public:
    constexpr SourceLocation() noexcept = default;
    constexpr SourceLocation(const char* file, std::uint_least32_t line,
                             std::uint_least32_t column) noexcept
        : file_(file), line_(line), column_(column) {}

    // From std::source_location, or any type with the same three members.
    template <class Location>
    requires requires(const Location& where) {
        { where.file_name() } -> std::convertible_to<const char*>;
        { where.line() } -> std::convertible_to<std::uint_least32_t>;
        { where.column() } -> std::convertible_to<std::uint_least32_t>;
    }
    constexpr SourceLocation(const Location& where) noexcept  // NOLINT(google-explicit-constructor)
        : SourceLocation(where.file_name(), where.line(), where.column()) {}

    // Where the call stands; as a default argument, where the caller's call stands.
#if defined(__cpp_lib_source_location)
    static constexpr SourceLocation current(
        std::source_location where = std::source_location::current()) noexcept {
        return where;
    }
#else
    static constexpr SourceLocation current(
        const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE(),
        std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        return {file, line, column};
    }
#endif

    constexpr const char* file_name() const noexcept {
        return file_;
    }
    constexpr std::uint_least32_t line() const noexcept {
        return line_;
    }
    constexpr std::uint_least32_t column() const noexcept {
        return column_;
    }

  private:
    const char* file_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};

}  // namespace harness
