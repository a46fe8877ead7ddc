// A test program for what a test author writes beyond the plain checks: soft checks,
// skips, no_run, throws and approximate checks, taken-apart conditions and printing.
// The black-box tests (blackbox.py) run it and compare its whole report.
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>

#include "harness/main.hpp"
#include "harness/test.hpp"

namespace {

struct Money {
    long cents = 0;
    bool operator==(const Money&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Money& money) {
    return out << "Money{" << money.cents << " cents}";
}

// Compared, never printed: no printer of any kind.
struct Opaque {
    int id = 0;
    bool operator==(const Opaque&) const = default;
};

enum class Colour { Red = 1, Green = 2 };

QOR_TEST(soft_checks_report_every_bad_case, .module = "api") {
    struct Case {
        int input;
        int doubled;
    };
    const Case cases[] = {{1, 2}, {2, 5}, {3, 6}, {4, 9}};
    for (const auto& c : cases) {
        QOR_SOFT_CHECK_EQ(c.input * 2, c.doubled, "input {}", c.input);
    }
    std::cout << "every case was checked\n";
}

QOR_TEST(soft_failure_then_fatal, .module = "api") {
    QOR_SOFT_CHECK(1 + 1 == 3);
    QOR_CHECK_MSG(false, "stopped here");
    std::cout << "must not be reached\n";
}

QOR_TEST(skips_at_run_time, .module = "api") {
    harness::skip("needs strace on PATH");
}

QOR_TEST(skip_after_a_soft_failure_fails, .module = "api") {
    QOR_SOFT_CHECK_MSG(false, "bad before the skip");
    harness::skip("too late");
}

QOR_TEST(never_run, .module = "api", .no_run = true) {
    harness::fail("a no_run test must not run");
}

QOR_TEST(throws_and_approximate_checks_pass, .module = "api") {
    QOR_CHECK_THROWS(std::stoi("x"), std::invalid_argument, "stoi");
    QOR_CHECK_APPROX(0.1 + 0.2, 0.3);
    QOR_CHECK_APPROX(1.0, 1.05, {.relative = 0.1});
}

QOR_TEST(taken_apart_comparison, .module = "api") {
    const int a = 3;
    const int b = 2;
    QOR_CHECK(a + 1 == b * 2 + 1);
}

QOR_TEST(values_without_a_formatter, .module = "api") {
    QOR_SOFT_CHECK_EQ(Money{118}, Money{119});
    QOR_SOFT_CHECK_EQ(Opaque{1}, Opaque{2});
    QOR_SOFT_CHECK_EQ(Colour::Red, Colour::Green);
}

}  // namespace

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
