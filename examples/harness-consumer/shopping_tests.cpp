// Tests of the shopping list; the harness runs every test the file defines.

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

QOR_TEST(the_first_item_starts_the_list, .module = "shopping", .kind = harness::TestKind::Unit) {
    std::vector<std::string> list;
    shopping::add(list, "eggs");
    QOR_CHECK_EQ(list, (std::vector<std::string>{"eggs"}));
}

QOR_TEST(a_repeat_keeps_the_first_place, .module = "shopping", .kind = harness::TestKind::Unit) {
    std::vector<std::string> list;
    for (const char* item : {"rice", "salt", "rice"}) {
        shopping::add(list, item);
    }
    QOR_CHECK_EQ(list, (std::vector<std::string>{"rice", "salt"}));
}

QOR_TEST(names_differing_in_case_are_two_items, .module = "shopping",
         .kind = harness::TestKind::Unit) {
    std::vector<std::string> list;
    shopping::add(list, "Tea");
    shopping::add(list, "tea");
    QOR_CHECK_EQ(list.size(), 2u);
}

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
