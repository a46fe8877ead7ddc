// Two tests of the shopping list, and the registry that the harness runs.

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

// Names ascending: the order in which the tests are listed and started.
static const harness::TestDesc* const REGISTRY[] = {
    &items_keep_their_order_test,
    &repeated_items_are_kept_once_test,
};

int main(int argc, char** argv) {
    harness::test_main(argc, argv, REGISTRY);
}
