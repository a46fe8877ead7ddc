#pragma once
// Test descriptors, their registration, and the registry a program runs.

#include <cstddef>
#include <span>
#include <string_view>
#include "harness/source_location.hpp"

namespace harness {

// Which thresholds of the time report apply, and the class name in JUnit output.
enum class TestKind { Unit, Integration, Doc, Unclassified };

// Whether a test is expected to fail (and, optionally, with which message text).
enum class ExpectFailure { No, Yes, YesWithMessage };

// Where the test function's name stands in its source file (1-based; file relative
// to the repository root).
struct SourcePosition {
    std::string_view file;
    unsigned start_line = 0;
    unsigned start_col = 0;
    unsigned end_line = 0;
    unsigned end_col = 0;
};

// Per-test settings, given to QOR_TEST as designated initialisers in this order:
//   QOR_TEST(name, .kind = harness::TestKind::Unit, .ignore = true)
struct TestOptions {
    // Prefix of the reported name, e.g. "version_changelog::tests" gives
    // "version_changelog::tests::<name>".
    std::string_view module = {};
    TestKind kind = TestKind::Integration;
    bool ignore = false;
    std::string_view ignore_message = {};  // empty: none
    ExpectFailure expect_failure = ExpectFailure::No;
    std::string_view expected_message = {};
    // Not accepted: a test program cannot hold a test that must not compile (QOR_TEST
    // stops the build). Such a test belongs to the build system (a try_compile).
    bool compile_fail = false;
    // Compiled and listed, never run: reported as "ignored, no_run".
    bool no_run = false;
    // Words that --tag selects by and --skip-tag excludes by, separated by spaces:
    // "slow network". Each is letters, digits, '_', '-' and '.' (checked when compiled).
    std::string_view tags = {};
    // Runs alone: no other test of the process runs while it does (one that replaces
    // std::cout's buffer, say). CTest runs it serially too (RUN_SERIAL).
    bool exclusive = false;
};

// A registered test: static, never changed after registration.
struct TestDesc {
    std::string_view name;
    SourcePosition position;
    bool ignore = false;
    std::string_view ignore_message;  // empty: none
    ExpectFailure expect_failure = ExpectFailure::No;
    std::string_view expected_message;
    bool no_run = false;  // listed, never run
    TestKind kind = TestKind::Integration;
    std::string_view tags;  // separated by spaces, each a valid tag (is_plain_name)
    void (*run)() = nullptr;
    bool exclusive = false;  // runs alone
};

// The tests a program runs: a table of descriptors, each name once.
using Registry = std::span<const TestDesc* const>;

namespace detail {

// Storage for "<module>::<name>", built at compile time.
template <std::size_t N>
struct NameBuffer {
    char text[N]{};
    std::size_t size = 0;
    constexpr std::string_view view() const { return {text, size}; }
};

template <std::size_t N>
constexpr NameBuffer<N> join_name(std::string_view module, std::string_view name) {
    NameBuffer<N> out;
    for (char c : module) {
        out.text[out.size++] = c;
    }
    if (!module.empty()) {
        out.text[out.size++] = ':';
        out.text[out.size++] = ':';
    }
    for (char c : name) {
        out.text[out.size++] = c;
    }
    return out;
}

// `where` is the position of the macro's token (QOR_TEST, say); the name follows the
// `opening` that precedes it ("QOR_TEST(").
constexpr SourcePosition name_position(SourceLocation where, std::string_view opening,
                                       std::string_view name) {
    const unsigned col = where.column() + static_cast<unsigned>(opening.size());
    return {where.file_name(), where.line(), col, where.line(),
            col + static_cast<unsigned>(name.size())};
}

constexpr TestDesc make_desc(std::string_view name, SourcePosition position,
                             const TestOptions& options, void (*run)()) {
    return {.name = name,
            .position = position,
            .ignore = options.ignore,
            .ignore_message = options.ignore_message,
            .expect_failure = options.expect_failure,
            .expected_message = options.expected_message,
            .no_run = options.no_run,
            .kind = options.kind,
            .tags = options.tags,
            .run = run,
            .exclusive = options.exclusive};
}

// A character a tag or a row's name may hold: one that no shell, CTest name or label,
// regular expression class or list separator treats specially.
constexpr bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// A tag, or the name of a table's row: one or more name characters.
constexpr bool is_plain_name(std::string_view word) {
    if (word.empty()) {
        return false;
    }
    for (char c : word) {
        if (!is_name_char(c)) {
            return false;
        }
    }
    return true;
}

// Tags as TestOptions::tags takes them: plain names separated by spaces (or nothing).
constexpr bool are_tags(std::string_view tags) {
    for (char c : tags) {
        if (c != ' ' && !is_name_char(c)) {
            return false;
        }
    }
    return true;
}

// Calls `each` with every tag of `tags` (TestOptions::tags), in the order written.
template <class Each>
constexpr void for_each_tag(std::string_view tags, Each each) {
    while (!tags.empty()) {
        const auto end = tags.find(' ');
        if (end != 0) {
            each(tags.substr(0, end));
        }
        tags.remove_prefix(end == std::string_view::npos ? tags.size() : end + 1);
    }
}

// Adds `test` to the tests the program defines, at start-up: what test_main runs when
// given no registry, and what it checks a given registry against.
class DefinedTest {
  public:
    explicit DefinedTest(const TestDesc& test) noexcept;
};

}  // namespace detail
}  // namespace harness

// The options of the test `name` as given, checked, and its full name: `<name>_test_options`
// and `<name>_test_name`.
#define QOR_DETAIL_TEST_OPTIONS(name, ...)                                                   \
    static constexpr ::harness::TestOptions name##_test_options{__VA_ARGS__};                \
    static_assert(!name##_test_options.compile_fail,                                         \
                  "QOR_TEST: .compile_fail is not accepted: a test program cannot hold a "   \
                  "test that must not compile; check that with the build (a try_compile)");  \
    static_assert(::harness::detail::are_tags(name##_test_options.tags),                     \
                  "QOR_TEST: .tags are words of letters, digits, '_', '-' and '.', "         \
                  "separated by spaces");                                                    \
    static constexpr auto name##_test_name =                                                 \
        ::harness::detail::join_name<name##_test_options.module.size() + sizeof(#name) + 2>( \
            name##_test_options.module, #name)

// The descriptor `<name>_test` of a test that `run` runs, recorded among the tests the
// program defines; `opening` is what precedes the name ("QOR_TEST(").
#define QOR_DETAIL_DEFINE_TEST(opening, name, run)                                              \
    static constexpr ::harness::TestDesc name##_test = ::harness::detail::make_desc(            \
        name##_test_name.view(),                                                                \
        ::harness::detail::name_position(::harness::SourceLocation::current(), opening, #name), \
        name##_test_options, run);                                                              \
    static const ::harness::detail::DefinedTest name##_test_defined(name##_test)

// Defines a test function and its descriptor `<name>_test`, and records the descriptor
// among the tests the program defines. Write the name directly
// after "QOR_TEST(" so that the recorded column points at it.
#define QOR_TEST(name, ...)                           \
    static void name();                               \
    QOR_DETAIL_TEST_OPTIONS(name, __VA_ARGS__);       \
    QOR_DETAIL_DEFINE_TEST("QOR_TEST(", name, &name); \
    static void name()
