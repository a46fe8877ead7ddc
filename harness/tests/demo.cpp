// A test program whose tests pass, fail, print, throw and are ignored: the harness's
// black-box tests run it and compare its whole report.
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "harness/main.hpp"
#include "harness/test.hpp"

namespace {

// Fails with an equality check and a message.
QOR_TEST(compares_text, .module = "demo::checks") {
    std::cout << "comparing\n";
    const std::string got = "two\tlines\n";
    QOR_CHECK_EQ(got, std::string("one"), "text differs for {}", "case 1");
}

QOR_TEST(fails_plain_check, .module = "demo::checks") {
    const int answer = 41;
    QOR_CHECK(answer == 42);
}

QOR_TEST(fails_required_step, .module = "demo::checks") {
    const harness::Expected<int> opened = harness::Error::from_errno(2, "open \"/nowhere/file\"");
    (void)harness::expect(opened, "config file must exist");
}

QOR_TEST(fails_absent_value, .module = "demo::checks") {
    (void)harness::expect(std::optional<int>());
}

QOR_TEST(ignored_test, .module = "demo", .ignore = true) {
    std::cout << "must not run\n";
}

QOR_TEST(ignored_with_reason, .module = "demo", .ignore = true,
         .ignore_message = "needs a network") {}

QOR_TEST(passes) {}

QOR_TEST(prints_and_passes) {
    std::cout << "printed by a passing test\n";
    std::cerr << "and on stderr\n";
}

// Output that no report format may pass on as it is.
QOR_TEST(prints_raw_bytes) {
    std::cout << "raw \xff\xfe ctl\x01 <a href=\"x\">&amp; ]]>\n";
    harness::fail("after raw bytes");
}

QOR_TEST(throws_runtime_error) {
    throw std::runtime_error("disk on fire");
}

QOR_TEST(throws_unknown) {
    throw 7;
}

}  // namespace

static const harness::TestDesc* const REGISTRY[] = {
    &compares_text_test,
    &fails_absent_value_test,
    &fails_plain_check_test,
    &fails_required_step_test,
    &ignored_test_test,
    &ignored_with_reason_test,
    &passes_test,
    &prints_and_passes_test,
    &prints_raw_bytes_test,
    &throws_runtime_error_test,
    &throws_unknown_test,
};

int main(int argc, char** argv) {
    harness::test_main(argc, argv, REGISTRY);
}
