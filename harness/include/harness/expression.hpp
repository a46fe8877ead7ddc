#pragma once
// A checked condition taken apart at its top-level comparison, so that a failed check
// can show both sides: `Decomposer{} <= a + 1 == b * 2` groups as
// `(Decomposer{} <= a + 1) == b * 2`, because <= binds tighter than == and != and as
// tightly as < <= > >= (which it then precedes). Whatever binds less tightly than a
// comparison (& ^ | && || ?:) leaves a plain value, evaluated as written: && and ||
// still short-circuit. Every part lives until the end of the full expression, which
// is where the check reads it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "harness/printing.hpp"

namespace harness::detail {

// A condition with a top-level comparison: its result and its two sides.
template <class L, class R>
struct Comparison {
    bool holds;
    const L& left;
    const R& right;

    // Combined further (`a < b == c < d`), the comparison is the bool it stands for.
    operator bool() const { return holds; }  // NOLINT(google-explicit-constructor)
};

// Integers and characters compare by value, whatever their signs: a character as its code
// (its integer promotion, which std::cmp_equal and its kin take where the character types
// themselves are refused), an integer as it is; never bool.
template <class T>
concept ComparedByValue = std::integral<T> && !std::same_as<T, bool>;

enum class Relation { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };

// `left {relation} right` as written, except that integers and characters of mixed
// signs compare by value (as QOR_CHECK_EQ compares them) rather than after the conversion
// the compiler warns about, and that `p == 0` still means a null `p` once the literal 0
// has become a value on its way here.
template <Relation relation, class L, class R>
bool holds(L& left, const R& right) {
    if constexpr (ComparedByValue<std::remove_cv_t<L>> && ComparedByValue<R>) {
        // Unary + promotes a character to the integer it stands for.
        switch (relation) {
            case Relation::Equal:
                return std::cmp_equal(+left, +right);
            case Relation::NotEqual:
                return std::cmp_not_equal(+left, +right);
            case Relation::Less:
                return std::cmp_less(+left, +right);
            case Relation::Greater:
                return std::cmp_greater(+left, +right);
            case Relation::LessEqual:
                return std::cmp_less_equal(+left, +right);
            case Relation::GreaterEqual:
                return std::cmp_greater_equal(+left, +right);
        }
    } else if constexpr (std::is_pointer_v<L> && std::integral<R> &&
                         (relation == Relation::Equal || relation == Relation::NotEqual)) {
        return (right == 0 && left == nullptr) == (relation == Relation::Equal);
    } else if constexpr (relation == Relation::Equal) {
        return static_cast<bool>(left == right);
    } else if constexpr (relation == Relation::NotEqual) {
        return static_cast<bool>(left != right);
    } else if constexpr (relation == Relation::Less) {
        return static_cast<bool>(left < right);
    } else if constexpr (relation == Relation::Greater) {
        return static_cast<bool>(left > right);
    } else if constexpr (relation == Relation::LessEqual) {
        return static_cast<bool>(left <= right);
    } else {
        return static_cast<bool>(left >= right);
    }
    return false;
}

// The left side of a condition, before its comparison. `T` is a reference for class
// types (nothing is copied) and a value for scalars (so that a bit-field can stand here).
template <class T>
struct Operand {
    T value;

    // In && || ?: the operand is tested as it would be without the check around it.
    explicit operator bool() const { return static_cast<bool>(value); }

    template <Relation relation, class R>
    Comparison<std::remove_cvref_t<T>, R> compare(const R& right) {
        return {holds<relation>(value, right), value, right};
    }
    template <class R>
    auto operator==(const R& right) && {
        return compare<Relation::Equal>(right);
    }
    template <class R>
    auto operator!=(const R& right) && {
        return compare<Relation::NotEqual>(right);
    }
    template <class R>
    auto operator<(const R& right) && {
        return compare<Relation::Less>(right);
    }
    template <class R>
    auto operator>(const R& right) && {
        return compare<Relation::Greater>(right);
    }
    template <class R>
    auto operator<=(const R& right) && {
        return compare<Relation::LessEqual>(right);
    }
    template <class R>
    auto operator>=(const R& right) && {
        return compare<Relation::GreaterEqual>(right);
    }
    // Bitwise operators bind less tightly than comparisons: their result is a plain value.
    template <class R>
    auto operator&(const R& right) && -> decltype(value & right) {
        return value & right;
    }
    template <class R>
    auto operator|(const R& right) && -> decltype(value | right) {
        return value | right;
    }
    template <class R>
    auto operator^(const R& right) && -> decltype(value ^ right) {
        return value ^ right;
    }
};

// Starts the taking apart: `Decomposer{} <= condition`.
struct Decomposer {
    template <class T>
    requires(!std::is_scalar_v<std::remove_cvref_t<T>>) friend Operand<T&&> operator<=(
        Decomposer /*start*/, T&& value) {
        return {std::forward<T>(value)};
    }
    template <class T>
    requires std::is_scalar_v<T>
    friend Operand<T> operator<=(Decomposer /*start*/, T value) { return {value}; }
    // An array (a string literal): by reference, where the two above would tie.
    template <class T, std::size_t N>
    friend Operand<const T (&)[N]> operator<=(Decomposer /*start*/, const T (&value)[N]) {
        return {value};
    }
};

}  // namespace harness::detail
