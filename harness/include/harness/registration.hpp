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

// `where` is the position of the QOR_TEST token; the name follows its "QOR_TEST(".
constexpr SourcePosition name_position(SourceLocation where, std::string_view name) {
    constexpr unsigned macro_prefix = sizeof("QOR_TEST(") - 1;
    const unsigned col = where.column() + macro_prefix;
    return {where.file_name(), where.line(), col, where.line(),
            col + static_cast<unsigned>(name.size())};
}

constexpr TestDesc make_desc(std::string_view name, SourcePosition position,
                             const TestOptions& options, void (*run)()) {
    return {name,
            position,
            options.ignore,
            options.ignore_message,
            options.expect_failure,
            options.expected_message,
            options.no_run,
            options.kind,
            run,
            options.exclusive};
}

// Adds `test` to the tests the program defines, at start-up: what test_main runs when
// given no registry, and what it checks a given registry against.
class DefinedTest {
  public:
    explicit DefinedTest(const TestDesc& test) noexcept;
};

}  // namespace detail
}  // namespace harness

// Defines a test function and its descriptor `<name>_test`, and records the descriptor
// among the tests the program defines. Write the name directly
// after "QOR_TEST(" so that the recorded column points at it.
#define QOR_TEST(name, ...)                                                                  \
    static void name();                                                                      \
    static constexpr ::harness::TestOptions name##_test_options{__VA_ARGS__};                \
    static_assert(!name##_test_options.compile_fail,                                         \
                  "QOR_TEST: .compile_fail is not accepted: a test program cannot hold a "   \
                  "test that must not compile; check that with the build (a try_compile)");  \
    static constexpr auto name##_test_name =                                                 \
        ::harness::detail::join_name<name##_test_options.module.size() + sizeof(#name) + 2>( \
            name##_test_options.module, #name);                                              \
    static constexpr ::harness::TestDesc name##_test = ::harness::detail::make_desc(         \
        name##_test_name.view(),                                                             \
        ::harness::detail::name_position(::harness::SourceLocation::current(), #name),       \
        name##_test_options, &name);                                                         \
    static const ::harness::detail::DefinedTest name##_test_defined{name##_test};            \
    static void name()
