// Two tests of the shopping list; the harness runs every test the file defines.

#include <string>
#include <vector>

#include "harness/main.hpp"
#include "harness/test.hpp"
#include "shopping.hpp"

QOR_TEST(items_keep_their_order, .module = "shopping", .kind = harness::TestKind::Unit) {
    std::vector<std::string> list;
    shopping::add(list, "bread");
    shopping::add(list, "milk");
    QOR_CHECK_EQ(list, (std::vector<std::string>{"bread", "milk"}));
}

QOR_TEST(repeated_items_are_kept_once, .module = "shopping", .kind = harness::TestKind::Unit) {
    std::vector<std::string> list;
    shopping::add(list, "tea");
    shopping::add(list, "tea");
    QOR_CHECK_EQ(list.size(), 1u, "the list holds {} items", list.size());
}

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
