// A test program for fixtures, table tests and tags: set-ups and tear-downs that pass
// and fail, a table whose rows are tests of their own, and tagged tests to select.
// The black-box tests (blackbox.py) run it and compare its whole report.
#include <charconv>
#include <iostream>
#include <string_view>
#include <system_error>

#include "harness/main.hpp"
#include "harness/test.hpp"

namespace {

// Says what it does, so that the report shows the order of set-up, body and tear-down.
struct Workspace {
    Workspace() { std::cout << "set up\n"; }
    void tear_down() { std::cout << "torn down\n"; }
    int files = 0;
};

struct CannotBeSetUp {
    CannotBeSetUp() { QOR_CHECK_MSG(false, "no room for the workspace"); }
    void tear_down() { std::cout << "torn down what was never set up\n"; }
};

struct LeftDirty {
    void tear_down() { QOR_CHECK_EQ(files, 0, "files left behind"); }
    int files = 2;
};

QOR_FIXTURE_TEST(fixture_passes, Workspace, .module = "blocks", .tags = "fixture") {
    std::cout << "body with " << fixture.files << " files\n";
}

QOR_FIXTURE_TEST(fixture_body_fails, Workspace, .module = "blocks", .tags = "fixture") {
    QOR_CHECK_EQ(fixture.files, 1);
    std::cout << "not reached\n";
}

QOR_FIXTURE_TEST(set_up_fails, CannotBeSetUp, .module = "blocks", .tags = "fixture") {
    std::cout << "body without a set-up\n";
}

QOR_FIXTURE_TEST(tear_down_fails_after_the_body, LeftDirty, .module = "blocks", .tags = "fixture") {
    QOR_CHECK_MSG(fixture.files == 0, "the body failed first");
}

struct Parse {
    std::string_view name;
    std::string_view text;
    int value;
};
const Parse PARSES[] = {{"zero", "0", 0}, {"negative", "-7", -7}, {"wrong", "12", 13}};

QOR_TABLE_TEST(parses, PARSES, .module = "blocks", .tags = "table slow") {
    int value = 0;
    const auto [end, error] = std::from_chars(row.text.begin(), row.text.end(), value);
    QOR_CHECK(error == std::errc());
    QOR_CHECK_EQ(value, row.value, "parsing {}", row.text);
}

QOR_TEST(untagged, .module = "blocks") {}

}  // namespace

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
