// Checks beyond the plain ones: soft checks as the test's outcome shows them, throws
// and approximate checks, conditions taken apart at their comparison, and the debug
// form of values that have no formatter.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include "capture.hpp"
#include "fixtures.hpp"
#include "harness/test.hpp"
#include "invoke.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

// `test` run as the harness runs one, its output captured.
TestOutcome outcome_of(const TestDesc& test) {
    // The scope has to be open before the test runs and stays open until the outcome has been
    // built, as it is destroyed on return.
    const CaptureScope capture;
    return run_captured(test, true);
}

// The failure reports in `output`, thread ids left out: one "at {position}: {message}"
// per report.
std::vector<std::string> reports_in(const std::string& output) {
    // Matches the whole head of a report, with the newline in front of it and the one after the
    // colon. Group 1 is the position, such as "a.cpp:12:5". The regex is static, so it is compiled
    // once for all calls.
    static const std::regex report(R"(\nthread '[^']*' \(\d+\) failed at ([^\n]*):\n)");
    std::vector<std::string> found;
    // Each match holds iterators into `output` instead of copies, so the heads are usable just as
    // long as the caller's string lives.
    std::vector<std::smatch> heads;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), report);
         it != std::sregex_iterator(); ++it) {
        heads.push_back(*it);
    }
    // A message has no end marker of its own: it runs from the end of its head to the start of the
    // next head, or to the end of the output for the last one. That is why all heads are collected
    // before any message is cut out.
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const auto begin = heads[i].suffix().first;
        const auto end = i + 1 < heads.size() ? heads[i + 1].prefix().second : output.end();
        std::string message(begin, end);
        // Drops the newline that closes the report. One is enough, since the blank line before the
        // next head belongs to that head's match.
        if (message.ends_with('\n')) {
            message.pop_back();
        }
        found.push_back(fmt::format("at {}: {}", heads[i][1].str(), message));
    }
    return found;
}

// A test function takes no arguments and returns nothing, so it hands its line number to the
// checking test through this variable, which is set when the function runs and must be read after
// that.
int soft_line = 0;  // the line of the first soft check below
// The relative margin is the default one for double, 100 times the machine epsilon of about
// 2.22e-16. The text already ends with the two expressions, so the same string serves for the
// printed report and for the test's message.
constexpr const char* APPROX_FAILED =
    "assertion `left \u2248 right` failed (relative margin 2.220446049250313e-14, absolute margin "
    "0)\n  left: 1\n right: 2\n left expression: 1.0\nright expression: 2.0";
bool soft_test_went_on = false;

// The six failing checks must stay on consecutive lines, directly below the assignment, because
// the expected position of failure i is computed as `soft_line + i`. The two checks that hold come
// after them, so that they leave no gap in that numbering.
void every_soft_form_fails() {
    soft_line = __LINE__ + 1;
    QOR_SOFT_CHECK(1 + 1 == 3);
    QOR_SOFT_CHECK_MSG(false, "message {}", 2);
    QOR_SOFT_CHECK_EQ(std::string("a"), "b");
    QOR_SOFT_CHECK_NE(3, 3u, "same");
    QOR_SOFT_CHECK_THROWS(std::string("x"), std::exception);
    QOR_SOFT_CHECK_APPROX(1.0, 2.0);
    QOR_SOFT_CHECK(2 + 2 == 4);
    QOR_SOFT_CHECK_EQ(1, 1);
    soft_test_went_on = true;
}

// Runs the function above as a test of its own inside this one, so that its failures land in an
// outcome to be examined and do not fail this test.
QOR_TEST(soft_checks_report_each_failure_and_let_the_test_go_on, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto test = desc_of("soft::every_form", &every_soft_form_fails);
    const auto outcome = outcome_of(test);
    // Set by the last statement of the inner test, so it proves that six failures in a row did not
    // end the function early.
    QOR_CHECK(soft_test_went_on);
    QOR_CHECK(outcome.result == TestResult::Failed);
    const std::vector<std::string> messages = {
        "assertion failed: 1 + 1 == 3\n  left: 2\n right: 3",
        "message 2",
        "assertion `left == right` failed\n  left: \"a\"\n right: \"b\"",
        "assertion `left != right` failed: same\n  left: 3\n right: 3",
        "assertion `std::string(\"x\")` throws `std::exception` failed: nothing was thrown",
        APPROX_FAILED,
    };
    std::vector<std::string> expected;
    // The column is 5 because each check is indented by four spaces. For i = 2 the expected line
    // is that of the QOR_SOFT_CHECK_EQ, two below the first check.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        expected.push_back(fmt::format("at harness/tests/checks_tests.cpp:{}:5: {}",
                                       soft_line + static_cast<int>(i), messages[i]));
    }
    // Each report in the shape of a fatal one, in the order the checks failed; the
    // test's message (a dashboard's) holds them all, with the compared expressions that
    // the fixed forms of QOR_CHECK_EQ and _NE have no room for.
    QOR_CHECK_EQ(reports_in(outcome.output), expected);
    // Positions 2 and 3 are the equality and the inequality check, and both get their expressions
    // appended. The list is changed after the comparison with the output, which needs the shorter
    // texts.
    auto in_full = messages;
    in_full[2] += "\n left expression: std::string(\"a\")\nright expression: \"b\"";
    in_full[3] += "\n left expression: 3\nright expression: 3u";
    QOR_CHECK_EQ(outcome.failure_message, fmt::format("{}", fmt::join(in_full, "\n\n")));
}

void soft_then_fatal() {
    QOR_SOFT_CHECK_MSG(false, "soft");
    harness::fail("fatal");
}
void skips() {
    harness::skip("no strace here");
}
// The handler takes std::exception, as much code under test does. A skip has to pass it by and
// reach the harness; if it were caught here, `fail` would turn the expected Ignored into Failed.
void skips_through_a_catch_all() {
    try {
        harness::skip("no root");
    } catch (const std::exception&) {
        harness::fail("a skip must not be a std::exception");
    }
}
// A skip cannot hide a failure already recorded: the expected result is Failed with the soft
// message alone, and the reason given to the skip is dropped.
void soft_then_skip() {
    QOR_SOFT_CHECK_MSG(false, "bad first");
    harness::skip("too late");
}
// Used with an expected failure whose text is "to fail". The message "expected to fail" contains
// it, so the test counts as Ok and its failure message is empty, although the report is still in
// the output.
void soft_only() {
    QOR_SOFT_CHECK_MSG(false, "expected to fail");
}

QOR_TEST(how_a_test_ends_with_soft_checks_and_skips, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    using harness::ExpectFailure;
    struct Case {
        TestDesc test;
        TestResult result;
        std::string failure_message;
        std::string ignore_reason;
        std::size_t reports;
    };
    // The last column counts reports in the captured output, which is independent of the result: a
    // fatal failure after a soft one gives two, a skip none. The last row shows that a skip stays
    // Ignored even where a failure was expected.
    const Case cases[] = {
        {desc_of("soft_then_fatal", &soft_then_fatal), TestResult::Failed, "soft\n\nfatal", "", 2},
        {desc_of("skips", &skips), TestResult::Ignored, "", "no strace here", 0},
        {desc_of("skips_through", &skips_through_a_catch_all), TestResult::Ignored, "", "no root",
         0},
        {desc_of("soft_then_skip", &soft_then_skip), TestResult::Failed, "bad first", "", 1},
        {desc_of("expected", &soft_only, ExpectFailure::YesWithMessage, "to fail"), TestResult::Ok,
         "", "", 1},
        {desc_of("skip_expected", &skips, ExpectFailure::Yes), TestResult::Ignored, "",
         "no strace here", 0},
    };
    // Soft checks let the remaining rows run after a wrong one, and the name in each message tells
    // which row it was.
    for (const auto& c : cases) {
        const auto outcome = outcome_of(c.test);
        QOR_SOFT_CHECK_MSG(outcome.result == c.result, "{}: result {}", c.test.name,
                           static_cast<int>(outcome.result));
        QOR_SOFT_CHECK_EQ(outcome.failure_message, c.failure_message, "{}", c.test.name);
        QOR_SOFT_CHECK_EQ(outcome.ignore_reason, c.ignore_reason, "{}", c.test.name);
        QOR_SOFT_CHECK_EQ(reports_in(outcome.output).size(), c.reports, "{}: {}", c.test.name,
                          outcome.output);
    }
}

// Texts from outside the program that would steer a terminal: RLO (reorders the line),
// ESC (a window title, a cleared screen), BEL, and a lone byte 0x9B (CSI to a terminal that
// reads 8-bit controls).
constexpr std::string_view RLO = "\xE2\x80\xAE";
// Searched for as raw bytes in everything an outcome shows, so an escaped form such as the four
// characters \x1b does not count as a match.
constexpr std::string_view STEERING[] = {RLO, "\x1b", "\x07", "\x9b"};

// The literal is split after \x9b because a hex escape takes in every hex digit that follows, and
// the 3 and 1 of "31m" would become part of it. The expected expression text therefore has two
// adjacent literals, with the line break between them shown as one space.
void compares_outside_texts() {
    QOR_CHECK_EQ(std::string("gpj.") + std::string(RLO) + "exe", std::string("a\x9b"
                                                                             "31m"));
}
void fails_with_outside_text() {
    harness::fail("title \x1b]0;OWNED\x07 set");
}
void throws_outside_text() {
    throw std::runtime_error(
        "\x1b[2J cleared \x9b"
        "31m");
}
void skips_with_outside_text() {
    harness::skip("tool said \x1b[31mred" + std::string(RLO));
}

// The four functions bring the text in by different ways: compared values, the message of `fail`,
// the what() of an exception and the reason of a skip. Each way has to escape it.
QOR_TEST(messages_show_outside_text_with_what_steers_a_terminal_escaped, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr std::array<TestDesc, 4> tests = {
        desc_of("compares", &compares_outside_texts),
        desc_of("fails", &fails_with_outside_text),
        desc_of("throws", &throws_outside_text),
        desc_of("skips", &skips_with_outside_text),
    };
    for (const auto& test : tests) {
        const auto outcome = outcome_of(test);
        // The skipping test is Ignored and the other three are Failed, so this comparison holds
        // for all four and catches a function that ended without doing its part.
        QOR_SOFT_CHECK(outcome.result != TestResult::Ok);
        // All three texts are searched for each test, including those expected to be empty, so
        // nothing raw can slip into a field that the test was not meant to fill.
        for (const std::string& shown :
             {outcome.output, outcome.failure_message, outcome.ignore_reason}) {
            for (const auto steering : STEERING) {
                QOR_SOFT_CHECK_MSG(shown.find(steering) == std::string::npos, "{}: {} in {}",
                                   test.name, harness::quoted(steering), harness::quoted(shown));
            }
        }
    }
    // What the texts said is still there, escaped.
    QOR_CHECK_EQ(outcome_of(tests[1]).failure_message, "title \\x1b]0;OWNED\\x07 set");
    QOR_CHECK_EQ(
        outcome_of(tests[0]).failure_message,
        "assertion `left == right` failed\n  left: \"gpj.\\u{202e}exe\"\n right: \"a\\x9b31m\"\n"
        " left expression: std::string(\"gpj.\") + std::string(RLO) + \"exe\"\n"
        "right expression: std::string(\"a\\x9b\" \"31m\")");
}

// Thrown to show that the report names the dynamic type, DiskFull, and not the std::runtime_error
// it derives from.
struct DiskFull : std::runtime_error {
    using std::runtime_error::runtime_error;
};
void throws_boom() {
    throw std::runtime_error("boom");
}
void throws_derived() {
    throw DiskFull("no space");
}
// An int has no what(), so the expected message stops after the type.
void throws_seven() {
    throw 7;
}
void soft_then_throws() {
    QOR_SOFT_CHECK_MSG(false, "soft");
    throw std::out_of_range("index 3");
}

QOR_TEST(an_exception_escaping_a_test_fails_it_naming_its_type, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        TestDesc test;
        std::string failure_message;
    };
    // An exception's text appears in quotes after its type, while the text given to `fail` stands
    // alone, as the last row shows. With a soft failure before the exception, both messages are
    // kept, in order and with a blank line between them.
    const Case cases[] = {
        {desc_of("boom", &throws_boom),
         "the test threw an exception of type std::runtime_error: \"boom\""},
        {desc_of("derived", &throws_derived),
         "the test threw an exception of type (anonymous namespace)::DiskFull: \"no space\""},
        {desc_of("seven", &throws_seven), "the test threw an exception of type int"},
        {desc_of("soft_then_throws", &soft_then_throws),
         "soft\n\nthe test threw an exception of type std::out_of_range: \"index 3\""},
        {desc_of("fatal", &fails_with_outside_text), "title \\x1b]0;OWNED\\x07 set"},
    };
    for (const auto& c : cases) {
        const auto outcome = outcome_of(c.test);
        QOR_SOFT_CHECK(outcome.result == TestResult::Failed);
        QOR_SOFT_CHECK_EQ(outcome.failure_message, c.failure_message);
    }
}

// The argument becomes the exception's what(), which the checks below search for a given part:
// "bad" is found in "bad input", "good" is not.
[[noreturn]] void throw_invalid(const char* what) {
    throw std::invalid_argument(what);
}
[[noreturn]] void throw_int() {
    throw 7;
}
int returns() {
    return 1;
}

QOR_TEST(throws_checks_name_what_was_thrown_instead, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::function<void()> check;
        std::string message;  // empty: the check holds
    };
    const std::string head = "assertion `throw_invalid(\"bad input\")` throws ";
    // A base class of the thrown type satisfies the check, so std::logic_error accepts
    // std::invalid_argument. std::out_of_range is a sibling of it and does not match, which gives
    // the message about another exception.
    const Case cases[] = {
        {[] { QOR_CHECK_THROWS(throw_invalid("bad input"), std::invalid_argument); }, ""},
        {[] { QOR_CHECK_THROWS(throw_invalid("bad input"), std::logic_error); }, ""},
        {[] { QOR_CHECK_THROWS(throw_invalid("bad input"), std::invalid_argument, "bad"); }, ""},
        {[] { QOR_CHECK_THROWS(throw_invalid("bad input"), std::invalid_argument, "good"); },
         head + "`std::invalid_argument` failed: its message \"bad input\" does not contain "
                "\"good\""},
        {[] { QOR_CHECK_THROWS(throw_invalid("bad input"), std::out_of_range); },
         head + "`std::out_of_range` failed: it threw another exception, of type "
                "std::invalid_argument: \"bad input\""},
        {[] { QOR_CHECK_THROWS(returns(), std::exception); },
         "assertion `returns()` throws `std::exception` failed: nothing was thrown"},
        {[] { QOR_CHECK_THROWS(throw_int(), std::exception); },
         "assertion `throw_int()` throws `std::exception` failed: it threw int, which is not "
         "a std::exception"},
        // A check that fails inside the expression is the test's failure, not a throw.
        {[] { QOR_CHECK_THROWS(QOR_CHECK_EQ(returns(), 2), std::exception); },
         "assertion `left == right` failed\n  left: 1\n right: 2"},
    };
    for (const auto& c : cases) {
        // A check that should hold is called directly, so if it fails it fails this test. The
        // others go through `failure_of`, which hands back the text of the failure for comparison.
        if (c.message.empty()) {
            c.check();
        } else {
            QOR_SOFT_CHECK_EQ(failure_of(c.check), c.message);
        }
    }
    // So does a skip.
    std::optional<std::string> skipped;
    // The skip has to come out of the macro unchanged, since it is caught here by its own type. If
    // the macro took it for the awaited exception or swallowed it, `skipped` would stay empty and
    // the comparison below would fail.
    try {
        QOR_CHECK_THROWS(harness::skip("later"), std::runtime_error);
    } catch (const harness::SkipTest& skip) {
        skipped = skip.reason();
    }
    QOR_CHECK_EQ(skipped, std::optional<std::string>("later"));
}

QOR_TEST(approximate_equality_within_a_relative_or_an_absolute_margin, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const auto doubles = harness::default_tolerance<double>();
    struct Case {
        double left;
        double right;
        harness::Tolerance tolerance;
        bool equal;
    };
    // The margin is scaled by the larger value: for 100 and 101.1 at 0.01 it is 1.011, less than
    // the difference of 1.1. Infinities need care, because an infinite difference would lie within
    // an infinite relative margin, yet only equal ones may pass. NaN equals nothing, however wide
    // the margins.
    const Case cases[] = {
        {0.1 + 0.2, 0.3, doubles, true},
        {1.0, 1.0001, doubles, false},
        {1.0, 1.0001, {.relative = 1e-3}, true},
        {100.0, 101.0, {.relative = 0.01}, true},  // 1 is 1% of the larger value
        {100.0, 101.1, {.relative = 0.01}, false},
        {0.0, 1e-20, doubles, false},  // near 0 only an absolute margin helps
        {0.0, 1e-20, {.absolute = 1e-12}, true},
        {-0.0, 0.0, {}, true},
        {inf, inf, {}, true},
        {-inf, inf, {.relative = 1}, false},
        {inf, 1e308, {.relative = 1}, false},
        {nan, nan, {.relative = 1, .absolute = 1}, false},
        {nan, 1.0, {.relative = 1, .absolute = 1}, false},
    };
    for (const auto& c : cases) {
        QOR_SOFT_CHECK_MSG(approximately_equal(c.left, c.right, c.tolerance) == c.equal,
                           "{} vs {} (relative {}, absolute {}) should be {}", c.left, c.right,
                           c.tolerance.relative, c.tolerance.absolute, c.equal);
    }
    // The default margin follows the compared type: a float sum passes as a float.
    QOR_CHECK(0.1 + 0.2 != 0.3);
    QOR_CHECK_APPROX(0.1 + 0.2, 0.3);
    // The two sides are neighbouring floats, about 6e-8 apart. The default margin for double, near
    // 1.6e-14 at this size, would reject them, so the next check passes only with a margin made
    // for float.
    QOR_CHECK(0.1F + 0.6F != 0.7F);
    QOR_CHECK_APPROX(0.1F + 0.6F, 0.7F);
    // Giving just the absolute margin leaves the relative one at 0. The difference of 0.25 exceeds
    // 0.125, and all these numbers are exact in binary, so their printed form is short.
    QOR_CHECK_EQ(failure_of([] { QOR_CHECK_APPROX(0.5, 0.25, {.absolute = 0.125}); }),
                 "assertion `left \u2248 right` failed (relative margin 0, absolute margin "
                 "0.125)\n  left: 0.5\n right: 0.25\n left expression: 0.5\nright "
                 "expression: 0.25");
}

// A bit-field cannot be bound to a non-const reference, which limits how a macro that takes a
// condition apart may hold its operands.
struct Flags {
    unsigned bits : 3;
};

// Equality declared without const, as some code under test has it.
struct NonConstEquality {
    int value = 0;
    // Callable on a non-const left operand only. The object compared below is therefore not const,
    // and the check must not add const to it when it passes it on.
    bool operator==(const NonConstEquality& other) { return value == other.value; }
};

// Expands to a number different from its name, so the expected message can show both: the name in
// the condition's text and 41 as the left value.
#define HARNESS_TEST_ANSWER 41

// Counts the evaluations of a condition. Nothing else in this file calls `counted`, so the first
// call returns 1, and a condition evaluated twice would leave 2 here.
int calls = 0;
int counted() {
    return ++calls;
}

QOR_TEST(conditions_show_the_two_sides_of_a_top_level_comparison, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    const int a = 3;
    const int b = 2;
    const std::string name = "x";
    const std::vector<int> empty;
    const char* const no_text = nullptr;
    const int* const no_number = nullptr;
    const unsigned flags = 2;
    struct Case {
        std::function<void()> check;
        std::string message;
    };
    // The split is at the comparison, after the arithmetic on both sides: with a = 3 and b = 2, `a
    // + 1 == b * 3` shows 4 and 6. The lambdas capture the locals by reference and run while these
    // are still in scope.
    const Case cases[] = {
        {[&] { QOR_CHECK(a + 1 == b * 3); },
         "assertion failed: a + 1 == b * 3\n  left: 4\n right: 6"},
        {[&] { QOR_CHECK(name != "x"); },
         "assertion failed: name != \"x\"\n  left: \"x\"\n right: \"x\""},
        {[&] { QOR_CHECK(b > a); }, "assertion failed: b > a\n  left: 2\n right: 3"},
        {[&] { QOR_CHECK(a <= b); }, "assertion failed: a <= b\n  left: 3\n right: 2"},
        {[&] { QOR_CHECK(no_text != nullptr); },
         "assertion failed: no_text != nullptr\n  left: nullptr\n right: nullptr"},
        // Macros in the condition are shown as written.
        {[&] { QOR_CHECK(HARNESS_TEST_ANSWER == 42); },
         "assertion failed: HARNESS_TEST_ANSWER == 42\n  left: 41\n right: 42"},
        // Anything but a top-level comparison: the message alone, as before.
        {[&] { QOR_CHECK(!empty.empty()); }, "assertion failed: !empty.empty()"},
        {[&] { QOR_CHECK(a == 3 && b == 3); }, "assertion failed: a == 3 && b == 3"},
        {[&] { QOR_CHECK(flags & 4U); }, "assertion failed: flags & 4U"},
        // && still short-circuits: the pointer is never read.
        {[&] { QOR_CHECK(no_number != nullptr && *no_number == 1); },
         "assertion failed: no_number != nullptr && *no_number == 1"},
        {[&] { QOR_CHECK(no_number && *no_number == 1); },
         "assertion failed: no_number && *no_number == 1"},
    };
    for (const auto& c : cases) {
        QOR_SOFT_CHECK_EQ(failure_of(c.check), c.message);
    }

    // Conditions that hold, as C++ reads them.
    const long minus_one = -1;
    const Flags two{2};
    NonConstEquality left{1};
    QOR_CHECK(minus_one < empty.size());  // by value, not after conversion to unsigned
    // A literal 0 is a null pointer constant, but an int variable holding 0 is not. The check has
    // to keep this comparison valid although it takes the two sides apart.
    QOR_CHECK(no_number == 0);
    QOR_CHECK(two.bits == 2);
    QOR_CHECK(left == NonConstEquality{1});
    // Relational operators bind tighter than ==, so this compares `a < b` with `b > a`. With 3 and
    // 2 both are false, and the condition holds; read from left to right it would mean something
    // else.
    QOR_CHECK(a<b == b> a);
    QOR_CHECK(flags & 2U);
    QOR_CHECK(counted() == 1);  // evaluated once
    QOR_CHECK_EQ(calls, 1);
}

// Has a stream operator but no formatter of its own, so its debug form is the streamed text. The
// equality is what lets QOR_CHECK_EQ compare two of them.
struct Money {
    long cents = 0;
    bool operator==(const Money&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Money& money) {
    return out << "Money{" << money.cents << " cents}";
}
// Has neither a stream operator nor a to_string, which leaves "{?}" as its form, also for each
// element inside a vector.
struct Opaque {
    bool operator==(const Opaque&) const = default;
};
// With no text conversion at all, an enum is shown by its number: Green gives "2".
enum class Colour { Red = 1, Green = 2 };
enum class Named { Up };
// Stands in the same namespace as Named so that argument-dependent lookup can find it from the
// harness's headers, which are included before this declaration.
std::string_view to_string(Named /*value*/) {
    return "Up";
}
enum class Streamed { One };
// Shows that a stream operator is preferred to the number that an enum without one falls back to.
std::ostream& operator<<(std::ostream& out, Streamed /*value*/) {
    return out << "Streamed::One";
}

QOR_TEST(every_value_has_a_debug_form, .module = "checks::tests", .kind = harness::TestKind::Unit) {
    const char* const no_text = nullptr;
    // The wrapped cases show that the form is built from the inside out: an optional Money uses
    // Money's own text within "Some(...)". A null `const char*` must give "nullptr" and not be
    // read as a string.
    const std::pair<std::string, std::string> forms[] = {
        {harness::debug_form(Money{118}), "Money{118 cents}"},
        {harness::debug_form(Opaque{}), "{?}"},
        {harness::debug_form(std::vector<Opaque>(2)), "[{?}, {?}]"},
        {harness::debug_form(Colour::Green), "2"},
        {harness::debug_form(Named::Up), "Up"},
        {harness::debug_form(Streamed::One), "Streamed::One"},
        {harness::debug_form(no_text), "nullptr"},
        {harness::debug_form(nullptr), "nullptr"},
        {harness::debug_form(std::nullopt), "None"},
        {harness::debug_form(std::optional<Money>(Money{5})), "Some(Money{5 cents})"},
    };
    for (const auto& [form, expected] : forms) {
        QOR_SOFT_CHECK_EQ(form, expected);
    }
    QOR_CHECK_EQ(failure_of([] { QOR_CHECK_EQ(Money{118}, Money{119}); }),
                 "assertion `left == right` failed\n  left: Money{118 cents}\n right: Money{119 "
                 "cents}");
}

QOR_TEST(characters_compare_by_value_and_show_in_single_quotes, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    const std::string text = "hello";
    // Characters alike, of different types, and against integers of either sign.
    QOR_CHECK_EQ(text[0], 'h');
    QOR_CHECK_NE(text[0], 'g');
    QOR_CHECK_EQ(text[0], 104U);
    QOR_CHECK_EQ(L'h', U'h');
    QOR_CHECK_EQ(u8'h', 104L);
    QOR_SOFT_CHECK_EQ(u'h', std::size_t{104});
    QOR_CHECK(text[1] < 102U);
    QOR_CHECK(U'\U0001F600' > 0xFFFF);
    QOR_CHECK_NE('\xff', 255);  // a char is signed here: '\xff' is -1
    struct Case {
        std::function<void()> check;
        std::string message;
    };
    const Case cases[] = {
        {[&] { QOR_CHECK_EQ(text[0], 'g'); },
         "assertion `left == right` failed\n  left: 'h'\n right: 'g'"},
        {[&] { QOR_CHECK_EQ(text[0], 103); },
         "assertion `left == right` failed\n  left: 'h'\n right: 103"},
        {[&] { QOR_CHECK_NE(L'\u00e9', 0xE9U); },
         "assertion `left != right` failed\n  left: '\u00e9'\n right: 233"},
        {[&] { QOR_CHECK_EQ(U'\U0001F600', U'\''); },
         "assertion `left == right` failed\n  left: '\U0001F600'\n right: '\\''"},
        {[&] { QOR_CHECK_EQ('\x1b', '\n'); },
         "assertion `left == right` failed\n  left: '\\u{1b}'\n right: '\\n'"},
        {[&] { QOR_CHECK_EQ(u8'\xc3', u'\xd800'); },
         "assertion `left == right` failed\n  left: '\\xc3'\n right: '\\u{d800}'"},
        {[&] { QOR_CHECK(text[0] == U'\u202e'); },
         "assertion failed: text[0] == U'\\u202e'\n  left: 'h'\n right: '\\u{202e}'"},
    };
    for (const auto& c : cases) {
        QOR_SOFT_CHECK_EQ(failure_of(c.check), c.message);
    }
}

QOR_TEST(first_difference_marks_where_two_long_texts_part, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    // Sixty equal characters are long enough to call for a mark. The next text has the same length
    // and differs at index 55, so the difference is near the end and the excerpt has to leave out
    // the beginning.
    const std::string a60(60, 'a');
    const std::string tail_b = std::string(55, 'a') + "baaaa";
    // The two accented letters share their first byte, 0xC3, and differ in the second, at index
    // 49. The expected position is 48, where the character begins, after 45 times x and "caf".
    const std::string accented = std::string(45, 'x') + "caf\xc3\xa9 end";
    const std::string other_accent = std::string(45, 'x') + "caf\xc3\xa8 end";
    struct Case {
        std::string left;
        std::string right;
        std::string mark;  // empty: none
    };
    // An excerpt shortened at the front keeps 24 characters before the difference. With ten
    // columns for the label, the ellipsis and the quote, the mark follows 34 spaces. In the last
    // row nothing is cut at the front, and the tab takes two columns as \t, so the mark follows 9
    // + 2 + 1 = 12.
    const Case cases[] = {
        {"short", "shore", ""},  // compared by eye
        {a60, a60, ""},
        {a60, tail_b,
         "first difference at byte 55:\n"
         "  left: \u2026\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n"
         " right: \u2026\"aaaaaaaaaaaaaaaaaaaaaaaabaaaa\"\n"
         "                                  ^"},
        // The mark stands at the start of the character that differs.
        {accented, other_accent,
         "first difference at byte 48:\n"
         "  left: \u2026\"xxxxxxxxxxxxxxxxxxxxxcaf\xc3\xa9 end\"\n"
         " right: \u2026\"xxxxxxxxxxxxxxxxxxxxxcaf\xc3\xa8 end\"\n"
         "                                  ^"},
        // One text ends where the other goes on; escapes in the common part count as
        // they are shown.
        {"\t" + a60, "\ta",
         "first difference at byte 2:\n"
         "  left: \"\\taaaaaaaaaaaaaaaaaaaaaaaaa\"\u2026\n"
         " right: \"\\ta\"\n"
         "            ^"},
    };
    for (const auto& c : cases) {
        QOR_SOFT_CHECK_EQ(first_difference(c.left, c.right), c.mark);
    }
}

// The texts part after 50 signs and the 14 characters of " version 1.10.", hence at byte 64. The
// first check is soft so that the second, fatal one runs too and both kinds of report come from
// one test.
void compares_long_texts() {
    const std::string expected = std::string(50, '=') + " version 1.10.10";
    const std::string got = std::string(50, '=') + " version 1.10.9";
    QOR_SOFT_CHECK(got == expected);
    QOR_CHECK_EQ(got, expected, "versions differ");
}

QOR_TEST(long_texts_that_differ_are_marked_where_the_report_has_room, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto test = desc_of("long_texts", &compares_long_texts);
    const auto outcome = outcome_of(test);
    const std::string mark =
        "first difference at byte 64:\n"
        "  left: \u2026\"========== version 1.10.9\"\n"
        " right: \u2026\"========== version 1.10.10\"\n"
        "                                  ^";
    const auto reports = reports_in(outcome.output);
    // Fatal on purpose, since the lines below index both reports.
    QOR_CHECK_EQ(reports.size(), 2U);
    // QOR_CHECK's report carries the mark; QOR_CHECK_EQ's form is fixed, so only the test's
    // message (the reports for machines) has it, after the expressions.
    QOR_CHECK_MSG(reports[0].ends_with(mark), "{}", reports[0]);
    QOR_CHECK_MSG(reports[1].find("first difference") == std::string::npos &&
                      reports[1].ends_with("failed: versions differ\n  left: \"" +
                                           std::string(50, '=') + " version 1.10.9\"\n right: \"" +
                                           std::string(50, '=') + " version 1.10.10\""),
                  "{}", reports[1]);
    // The mark is looked for at the very end of the message, which is the part that belongs to the
    // second check, behind its two expressions.
    QOR_CHECK_MSG(outcome.failure_message.ends_with(
                      "\n left expression: got\nright expression: expected\n" + mark),
                  "{}", outcome.failure_message);
}

// Filled in by the inner test while it runs; the expected positions are offsets from it, so it has
// to be read after the run.
int context_line = 0;  // the line of the outer context below

// The statements keep their distances from the outer context, because the expected messages count
// on them: the row context is two lines below it and the last one seven.
void fails_in_contexts() {
    context_line = __LINE__ + 1;
    QOR_CONTEXT("home {}", "/tmp/x");
    // The first row passes and the second fails, so its report must show "row 1" alone. The
    // context of row 0 ended with its iteration.
    for (int row = 0; row < 2; ++row) {
        QOR_CONTEXT("row {}", row);
        QOR_SOFT_CHECK_MSG(row != 1, "soft");
    }
    QOR_SOFT_CHECK_MSG(false, "outside the rows");
    // Opens and closes a context on a second thread, joined before the next failure. The expected
    // messages do not mention it, so it must leave this thread's contexts as they were.
    std::thread([] { QOR_CONTEXT("on a thread of its own"); }).join();
    QOR_CONTEXT("last");
    harness::fail("fatal");
}

QOR_TEST(failures_show_the_contexts_open_where_they_arose, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto test = desc_of("contexts", &fails_in_contexts);
    const auto outcome = outcome_of(test);
    // Builds the place of a context at the function's own indentation, column 5. The row context
    // is nested one level deeper, at column 9, and is therefore written out separately.
    const auto at = [](int line) {
        return fmt::format("(harness/tests/checks_tests.cpp:{}:5)", context_line + line);
    };
    const auto home = "context: home /tmp/x " + at(0);
    // Contexts follow the message from the outermost to the innermost, and each failure lists
    // those open at that moment: the second one comes after the loop and has just the outer
    // context left.
    const std::vector<std::string> messages = {
        "soft\n" + home + "\ncontext: row 1 " +
            fmt::format("(harness/tests/checks_tests.cpp:{}:9)", context_line + 2),
        "outside the rows\n" + home,
        "fatal\n" + home + "\ncontext: last " + at(7),
    };
    std::vector<std::string> shown;
    for (const auto& report : reports_in(outcome.output)) {
        // Cuts off the position. Its own colons have no space after them, so the first ": " in "at
        // a.cpp:12:9: soft" is the one before the message.
        shown.push_back(report.substr(report.find(": ") + 2));
    }
    QOR_CHECK_EQ(shown, messages);
    QOR_CHECK_EQ(outcome.failure_message, fmt::format("{}", fmt::join(messages, "\n\n")));
}

// A helper that checks for its callers: a failure names the line that called it.
void expect_sorted(const std::vector<int>& values,
                   harness::SourceLocation where = harness::SourceLocation::current()) {
    // The default argument above is evaluated where the function is called, so `where` is the
    // caller's line unless one is passed. The fatal check comes last, because nothing after it
    // would run. `values` must not be empty, since front() and back() are read.
    QOR_SOFT_CHECK_AT(where, std::is_sorted(values.begin(), values.end()));
    QOR_SOFT_CHECK_MSG_AT(where, values.size() < 3, "{} values", values.size());
    QOR_SOFT_CHECK_EQ_AT(where, values.front(), 1);
    QOR_SOFT_CHECK_NE_AT(where, values.back(), 1, "last");
    QOR_CHECK_EQ_AT(where, values.size(), 2U);
}

int caller_line = 0;

// The list 3, 2, 1 is chosen to fail all five checks: it is unsorted, has three elements instead
// of two, starts with 3 and ends with 1.
void calls_a_helper() {
    caller_line = __LINE__ + 1;
    expect_sorted({3, 2, 1});
}

QOR_TEST(checks_in_a_helper_report_where_it_was_called, .module = "checks::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto test = desc_of("helper", &calls_a_helper);
    const auto outcome = outcome_of(test);
    const auto reports = reports_in(outcome.output);
    QOR_CHECK_EQ(reports.size(), 5U);
    // The colon after the line number keeps a longer number with the same digits from matching.
    // The column is left open.
    for (const auto& report : reports) {
        QOR_SOFT_CHECK_MSG(
            report.starts_with(fmt::format("at harness/tests/checks_tests.cpp:{}:", caller_line)),
            "{}", report);
    }
    QOR_CHECK_MSG(
        reports[0].ends_with(": assertion failed: std::is_sorted(values.begin(), values.end())"),
        "{}", reports[0]);
    // The third report is that of the first element compared with 1. Its place among the reports
    // also confirms that they come in the order of the checks.
    QOR_CHECK_MSG(reports[2].ends_with(": assertion `left == right` failed\n  left: 3\n right: 1"),
                  "{}", reports[2]);
}

}  // namespace
