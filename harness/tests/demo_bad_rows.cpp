// A program with a table whose rows cannot all be named: the harness must stop it
// before it lists or runs anything.
#include <string_view>

#include "harness/main.hpp"
#include "harness/test.hpp"

namespace {

struct Row {
    std::string_view name;
    int value;
};
const Row ROWS[] = {{"fine", 1}, {"two words", 2}, {"", 3}};

QOR_TABLE_TEST(named_rows, ROWS) {
    QOR_CHECK(row.value > 0);
}

QOR_TEST(plain) {}

}  // namespace

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
