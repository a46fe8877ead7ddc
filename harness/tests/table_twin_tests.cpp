// A table test named as one in table_tests.cpp, in a module of its own: each file's
// table keeps its own rows and its own tests.
#include <string_view>

#include "harness/test.hpp"

namespace {

struct Halving {
    std::string_view name;
    int input;
    int half;
};
const Halving HALVINGS[] = {{"four", 4, 2}};

}  // namespace

QOR_TABLE_TEST(doubles, HALVINGS, .module = "table::twin", .kind = harness::TestKind::Unit) {
    QOR_CHECK_EQ(row.input / 2, row.half);
}

namespace {

QOR_TEST(a_table_named_as_one_in_another_file_keeps_its_rows, .module = "table::twin",
         .kind = harness::TestKind::Unit) {
    QOR_CHECK_EQ(doubles_tests.size(), 1u);
    QOR_CHECK_EQ(doubles_tests[0]->name, "table::twin::doubles::four");
    doubles_tests[0]->run();
}

}  // namespace
