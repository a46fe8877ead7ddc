#pragma once
// Checks. Each comes in two forms: QOR_CHECK... stops the test at the first failure
// (it raises harness::Failure out of the test); QOR_SOFT_CHECK... reports its failure
// and lets the test go on, and the test fails when it ends.
//
//   QOR_CHECK(cond)                      "assertion failed: cond" (the condition as
//                                        written); a top-level comparison adds its two
//                                        sides ("  left: ..." / " right: ...")
//   QOR_CHECK_MSG(cond, fmt, args...)    the formatted message
//   QOR_CHECK_EQ(left, right)            "assertion `left == right` failed" + the two values
//   QOR_CHECK_EQ(left, right, fmt, ...)  "assertion `left == right` failed: {message}" + values
//   QOR_CHECK_NE(...)                    the same with "!="
//   QOR_CHECK_THROWS(expr, Type)         `expr` throws a `Type`
//   QOR_CHECK_THROWS(expr, Type, text)   ... whose what() contains `text`
//   QOR_CHECK_APPROX(left, right)        equal within a margin (harness::Tolerance)
//   QOR_CHECK_APPROX(left, right, {.relative = r, .absolute = a})
//   QOR_SOFT_CHECK, QOR_SOFT_CHECK_MSG, QOR_SOFT_CHECK_EQ, QOR_SOFT_CHECK_NE,
//   QOR_SOFT_CHECK_THROWS, QOR_SOFT_CHECK_APPROX: the same, without stopping the test
//   QOR_CHECK_AT(where, cond), QOR_CHECK_MSG_AT, QOR_CHECK_EQ_AT, QOR_CHECK_NE_AT and
//   their QOR_SOFT_ forms: the same, reported at `where` (a helper's caller)
//   QOR_CONTEXT(fmt, args...)            a note that every failure in its scope shows
//   harness::expect(...)                 steps that must succeed, values that must be
//                                        present; fatal (result.hpp)

#include <concepts>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include "harness/expression.hpp"
#include "harness/printing.hpp"
#include "harness/skip.hpp"
#include "harness/source_location.hpp"

#include <fmt/format.h>

namespace harness {

namespace detail {
// The notes of the contexts open on this thread, outermost first, a line each:
// "context: {note} ({file}:{line}:{column})"; empty when none is open.
std::string open_contexts();
}  // namespace detail

// The failure of a check: the message, where the check stands, and what else a report
// may show of it.
class Failure : public std::exception {
  public:
    Failure(std::string message, SourceLocation where, std::string details = {})
        : message_(std::move(message)),
          where_(where),
          context_(detail::open_contexts()),
          details_(std::move(details)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    const SourceLocation& where() const { return where_; }
    // The contexts (QOR_CONTEXT) open where the failure arose: every report shows them
    // after the message.
    const std::string& context() const { return context_; }
    // What the message's fixed form has no room for (the compared expressions, where two
    // long texts first differ): the reports for machines show it after the message.
    const std::string& details() const { return details_; }

  private:
    std::string message_;
    SourceLocation where_;
    std::string context_;
    std::string details_;
};

// A note that every failure in its scope carries, on the thread that opened it: what the
// test was doing when a check failed. Opened with QOR_CONTEXT("row {}", i); shown after
// the failure's message as "context: row 3 (tests/x.cpp:12:5)", outermost first.
class Context {
  public:
    explicit Context(std::string note, SourceLocation where = SourceLocation::current());
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const std::string& note() const { return note_; }
    const SourceLocation& where() const { return where_; }
    const Context* outer() const { return outer_; }

  private:
    std::string note_;
    SourceLocation where_;
    const Context* outer_;
};

// Fails the running test with `message`.
[[noreturn]] inline void fail(std::string message,
                              SourceLocation where = SourceLocation::current()) {
    throw Failure(std::move(message), where);
}

// How far apart two numbers may be and still count as equal in QOR_CHECK_APPROX: at
// most `relative` times the larger magnitude, or at most `absolute`. Given, each
// margin is what is written: one left out is 0.
struct Tolerance {
    double relative = 0;
    double absolute = 0;
};

// The margins QOR_CHECK_APPROX uses when given none: a hundred times the precision of
// the compared type, relative; no absolute margin (so a value is compared with 0
// exactly unless an absolute margin is given).
template <class T>
constexpr Tolerance default_tolerance() {
    return {100.0 * static_cast<double>(std::numeric_limits<T>::epsilon()), 0.0};
}

namespace detail {

// What a failed check does: stop the test, or report and let it go on.
enum class OnFailure { Stop, Continue };

// What a failed check does (src/checks.cpp): Stop raises `failure` out of the test;
// Continue adds it to the running test's failures and writes its report where the test's
// output goes, and the test fails when it ends (on a thread that runs no test, it raises
// the failure as Stop does).
void report(Failure failure, OnFailure on_failure);

// "\n  left: {left}\n right: {right}": the two values of a failed comparison.
std::string two_sides(const std::string& left, const std::string& right);

// "assertion `left {op} right` failed[: message]" and the two sides.
std::string comparison_message(std::string_view op, const std::string& left,
                               const std::string& right, const std::optional<std::string>& message);

// The texts of the compared expressions, as written in the check.
struct Written {
    std::string_view left;
    std::string_view right;
};

// " left expression: {left}\nright expression: {right}".
std::string expressions(Written written);

// Where two long texts first differ, a line each for the place, the two excerpts and a
// mark under the first difference; empty when they are equal or short enough to compare
// by eye.
std::string first_difference(std::string_view left, std::string_view right);

// `value` as a text, when it is one: a string, a view, a literal, a C string that is
// not null.
template <class T>
std::optional<std::string_view> as_text(const T& value) {
    if constexpr (std::is_pointer_v<T> && std::is_convertible_v<const T&, std::string_view>) {
        return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
    } else if constexpr (!std::is_null_pointer_v<T> &&
                         std::is_convertible_v<const T&, std::string_view>) {
        return std::string_view(value);
    } else {
        return std::nullopt;
    }
}

// first_difference() of two values that are texts; empty for any others.
template <class L, class R>
std::string difference_of(const L& left, const R& right) {
    const auto left_text = as_text(left);
    const auto right_text = as_text(right);
    return left_text && right_text ? first_difference(*left_text, *right_text) : std::string();
}

// What a failed QOR_CHECK_EQ adds for the reports for machines: the expressions, and
// where two texts first differ.
template <class L, class R>
std::string comparison_details(const L& left, const R& right, Written written) {
    std::string details = expressions(written);
    if (const auto mark = difference_of(left, right); !mark.empty()) {
        details += "\n" + mark;
    }
    return details;
}

// Integers and characters by value, whatever their signs (unary + makes a character the
// integer it stands for); everything else with ==.
template <class L, class R>
bool equal(const L& left, const R& right) {
    if constexpr (ComparedByValue<L> && ComparedByValue<R>) {
        return std::cmp_equal(+left, +right);
    } else {
        return left == right;
    }
}

template <class L, class R>
void check_eq(const L& left, const R& right, OnFailure on_failure, SourceLocation where,
              Written written, std::optional<std::string> message = std::nullopt) {
    if (!equal(left, right)) {
        report({comparison_message("==", debug_form(left), debug_form(right), message), where,
                comparison_details(left, right, written)},
               on_failure);
    }
}

template <class L, class R>
void check_ne(const L& left, const R& right, OnFailure on_failure, SourceLocation where,
              Written written, std::optional<std::string> message = std::nullopt) {
    if (equal(left, right)) {
        report({comparison_message("!=", debug_form(left), debug_form(right), message), where,
                expressions(written)},
               on_failure);
    }
}

// QOR_CHECK: a condition whose top-level comparison was taken apart shows both sides,
// and where two long texts first differ.
template <class L, class R>
void check_condition(const Comparison<L, R>& condition, std::string_view text, OnFailure on_failure,
                     SourceLocation where) {
    if (!condition.holds) {
        std::string message =
            std::string(text) + two_sides(debug_form(condition.left), debug_form(condition.right));
        if (const auto mark = difference_of(condition.left, condition.right); !mark.empty()) {
            message += "\n" + mark;
        }
        report({std::move(message), where}, on_failure);
    }
}

// QOR_CHECK: any other condition, tested as written.
template <class T>
void check_condition(const Operand<T>& condition, std::string_view text, OnFailure on_failure,
                     SourceLocation where) {
    if (!(condition.value)) {
        report({std::string(text), where}, on_failure);
    }
}

template <class T>
void check_condition(const T& condition, std::string_view text, OnFailure on_failure,
                     SourceLocation where) {
    if (!(condition)) {
        report({std::string(text), where}, on_failure);
    }
}

// Whether `left` and `right` are equal within `tolerance`: equal values (infinities
// included) are; a NaN, or an infinity against anything else, is not.
bool approximately_equal(long double left, long double right, Tolerance tolerance);

// "assertion `left ≈ right` failed (relative margin r, absolute margin a)", the sides
// and the expressions.
std::string approx_message(const std::string& left, const std::string& right, Tolerance tolerance,
                           Written written);

template <class L, class R>
requires std::is_arithmetic_v<L> && std::is_arithmetic_v<R>
void check_approx(const L& left, const R& right, OnFailure on_failure, SourceLocation where,
                  Written written,
                  Tolerance tolerance = default_tolerance<std::common_type_t<L, R>>()) {
    if (!approximately_equal(static_cast<long double>(left), static_cast<long double>(right),
                             tolerance)) {
        report({approx_message(debug_form(left), debug_form(right), tolerance, written), where},
               on_failure);
    }
}

// The type of the exception being handled, as the source names it ("std::out_of_range",
// "int"); called inside a catch block.
std::string current_exception_type();

// "assertion `{expression}` throws `{type}` failed: {problem}".
std::string throws_message(std::string_view expression, std::string_view type,
                           std::string_view problem);

// Why `body` did not throw an `Expected` that `inspect` accepts, or nothing when it
// did. A failed check or a skip inside `body` goes on up: they belong to the test.
template <class Expected, class Body, class Inspect>
std::optional<std::string> throw_problem(Body&& body, const Inspect& inspect) {
    std::optional<std::string> problem = "nothing was thrown";
    std::exception_ptr belongs_to_test;
    // One kind of handler per level: whatever `Expected` is, no handler hides another.
    try {
        try {
            try {
                std::forward<Body>(body)();
            } catch (const Failure&) {
                belongs_to_test = std::current_exception();
            } catch (const SkipTest&) {
                belongs_to_test = std::current_exception();
            }
        } catch (const Expected& thrown) {
            problem = inspect(thrown);
        }
    } catch (const std::exception& other) {
        problem = fmt::format("it threw another exception, of type {}: {}",
                              current_exception_type(), ::harness::quoted(other.what()));
    } catch (...) {
        problem =
            fmt::format("it threw {}, which is not a std::exception", current_exception_type());
    }
    if (belongs_to_test) {
        std::rethrow_exception(belongs_to_test);
    }
    return problem;
}

template <class Expected, class Body>
void check_throws(Body&& body, std::string_view expression, std::string_view type,
                  OnFailure on_failure, SourceLocation where) {
    const auto any = [](const Expected& /*thrown*/) { return std::optional<std::string>(); };
    if (auto problem = throw_problem<Expected>(std::forward<Body>(body), any)) {
        report({throws_message(expression, type, *problem), where}, on_failure);
    }
}

// The same, and the message of what was thrown must contain `text`.
template <class Expected, class Body>
requires requires(const Expected& thrown) {
    std::string_view(thrown.what());
}
void check_throws(Body&& body, std::string_view expression, std::string_view type,
                  OnFailure on_failure, SourceLocation where, std::string_view text) {
    const auto holds_text = [text](const Expected& thrown) -> std::optional<std::string> {
        const std::string_view what = thrown.what();
        if (what.find(text) == std::string_view::npos) {
            return fmt::format("its message {} does not contain {}", ::harness::quoted(what),
                               ::harness::quoted(text));
        }
        return std::nullopt;
    };
    if (auto problem = throw_problem<Expected>(std::forward<Body>(body), holds_text)) {
        report({throws_message(expression, type, *problem), where}, on_failure);
    }
}

}  // namespace detail
}  // namespace harness

// `a <= b == c` is how a condition is taken apart; GCC would suggest parentheses.
#define QOR_DETAIL_TAKING_APART \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wparentheses\"")
#define QOR_DETAIL_TAKEN_APART _Pragma("GCC diagnostic pop")

// `cond` stands bare on purpose: parentheses would hide its comparison.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QOR_DETAIL_CHECK(on_failure, where, text, cond)                                      \
    do {                                                                                     \
        QOR_DETAIL_TAKING_APART                                                              \
        ::harness::detail::check_condition(::harness::detail::Decomposer{} <= cond, text,    \
                                           ::harness::detail::OnFailure::on_failure, where); \
        QOR_DETAIL_TAKEN_APART                                                               \
    } while (false)
// NOLINTEND(bugprone-macro-parentheses)

#define QOR_DETAIL_CHECK_MSG(on_failure, where, cond, ...)                       \
    do {                                                                         \
        if (!(cond)) {                                                           \
            ::harness::detail::report({::fmt::format(__VA_ARGS__), (where)},     \
                                      ::harness::detail::OnFailure::on_failure); \
        }                                                                        \
    } while (false)

// The texts of `left` and `right` are taken here, before they pass on as arguments.
#define QOR_DETAIL_CHECK_COMPARE(check, on_failure, where, left, right, ...)                     \
    ::harness::detail::check((left), (right), ::harness::detail::OnFailure::on_failure, (where), \
                             ::harness::detail::Written{#left, #right} __VA_OPT__(, ) __VA_ARGS__)

#define QOR_DETAIL_HERE ::harness::SourceLocation::current()

#define QOR_DETAIL_CHECK_THROWS(on_failure, expression_text, expression, type_text, type, ...)     \
    ::harness::detail::check_throws<type>([&] { static_cast<void>(expression); }, expression_text, \
                                          type_text, ::harness::detail::OnFailure::on_failure,     \
                                          ::harness::SourceLocation::current()                     \
                                              __VA_OPT__(, std::string_view(__VA_ARGS__)))

// The texts are made here, before the arguments pass on: a macro in them (errno, NULL)
// is shown as written.
#define QOR_CHECK(cond) QOR_DETAIL_CHECK(Stop, QOR_DETAIL_HERE, "assertion failed: " #cond, cond)
#define QOR_SOFT_CHECK(cond) \
    QOR_DETAIL_CHECK(Continue, QOR_DETAIL_HERE, "assertion failed: " #cond, cond)

#define QOR_CHECK_MSG(cond, ...) QOR_DETAIL_CHECK_MSG(Stop, QOR_DETAIL_HERE, cond, __VA_ARGS__)
#define QOR_SOFT_CHECK_MSG(cond, ...) \
    QOR_DETAIL_CHECK_MSG(Continue, QOR_DETAIL_HERE, cond, __VA_ARGS__)

#define QOR_CHECK_EQ(left, right, ...)                              \
    QOR_DETAIL_CHECK_COMPARE(check_eq, Stop, QOR_DETAIL_HERE, left, \
                             right __VA_OPT__(, ::fmt::format(__VA_ARGS__)))
#define QOR_SOFT_CHECK_EQ(left, right, ...)                             \
    QOR_DETAIL_CHECK_COMPARE(check_eq, Continue, QOR_DETAIL_HERE, left, \
                             right __VA_OPT__(, ::fmt::format(__VA_ARGS__)))

#define QOR_CHECK_NE(left, right, ...)                              \
    QOR_DETAIL_CHECK_COMPARE(check_ne, Stop, QOR_DETAIL_HERE, left, \
                             right __VA_OPT__(, ::fmt::format(__VA_ARGS__)))
#define QOR_SOFT_CHECK_NE(left, right, ...)                             \
    QOR_DETAIL_CHECK_COMPARE(check_ne, Continue, QOR_DETAIL_HERE, left, \
                             right __VA_OPT__(, ::fmt::format(__VA_ARGS__)))

// The same checks reported at `where`, a harness::SourceLocation: a helper that checks for
// its callers takes `harness::SourceLocation where = harness::SourceLocation::current()`
// and passes it on, so that a failure names the line that called it.
#define QOR_CHECK_AT(where, cond) QOR_DETAIL_CHECK(Stop, where, "assertion failed: " #cond, cond)
#define QOR_SOFT_CHECK_AT(where, cond) \
    QOR_DETAIL_CHECK(Continue, where, "assertion failed: " #cond, cond)
#define QOR_CHECK_MSG_AT(where, cond, ...) QOR_DETAIL_CHECK_MSG(Stop, where, cond, __VA_ARGS__)
#define QOR_SOFT_CHECK_MSG_AT(where, cond, ...) \
    QOR_DETAIL_CHECK_MSG(Continue, where, cond, __VA_ARGS__)
#define QOR_CHECK_EQ_AT(where, left, right, ...)          \
    QOR_DETAIL_CHECK_COMPARE(check_eq, Stop, where, left, \
                             right __VA_OPT__(, ::fmt::format(__VA_ARGS__)))
#define QOR_SOFT_CHECK_EQ_AT(where, left, right, ...)         \
    QOR_DETAIL_CHECK_COMPARE(check_eq, Continue, where, left, \
                             right __VA_OPT__(, ::fmt::format(__VA_ARGS__)))
#define QOR_CHECK_NE_AT(where, left, right, ...)          \
    QOR_DETAIL_CHECK_COMPARE(check_ne, Stop, where, left, \
                             right __VA_OPT__(, ::fmt::format(__VA_ARGS__)))
#define QOR_SOFT_CHECK_NE_AT(where, left, right, ...)         \
    QOR_DETAIL_CHECK_COMPARE(check_ne, Continue, where, left, \
                             right __VA_OPT__(, ::fmt::format(__VA_ARGS__)))

#define QOR_CHECK_THROWS(expression, type, ...) \
    QOR_DETAIL_CHECK_THROWS(Stop, #expression, expression, #type, type __VA_OPT__(, ) __VA_ARGS__)
#define QOR_SOFT_CHECK_THROWS(expression, type, ...)                  \
    QOR_DETAIL_CHECK_THROWS(Continue, #expression, expression, #type, \
                            type __VA_OPT__(, ) __VA_ARGS__)

#define QOR_CHECK_APPROX(left, right, ...)                              \
    QOR_DETAIL_CHECK_COMPARE(check_approx, Stop, QOR_DETAIL_HERE, left, \
                             right __VA_OPT__(, ) __VA_ARGS__)
#define QOR_SOFT_CHECK_APPROX(left, right, ...)                             \
    QOR_DETAIL_CHECK_COMPARE(check_approx, Continue, QOR_DETAIL_HERE, left, \
                             right __VA_OPT__(, ) __VA_ARGS__)

#define QOR_DETAIL_JOIN2(a, b) a##b
#define QOR_DETAIL_JOIN(a, b) QOR_DETAIL_JOIN2(a, b)
// A note that the failures in the rest of the scope show (harness::Context).
#define QOR_CONTEXT(...) \
    const ::harness::Context QOR_DETAIL_JOIN(qor_context_, __LINE__)(::fmt::format(__VA_ARGS__))
