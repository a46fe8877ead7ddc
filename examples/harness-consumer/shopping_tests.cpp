// Tests of the shopping list; the harness runs every test the file defines.

#include <cstddef>
#include <string>
#include <string_view>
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

// A list that holds two items already, made afresh for each test that names it.
struct TwoItems {
    TwoItems() {
        shopping::add(list, "bread");
        shopping::add(list, "milk");
    }
    // Runs after the body, also when a check in it failed.
    void tear_down() { QOR_CHECK_MSG(list.size() >= 2, "the list lost items: {}", list.size()); }
    std::vector<std::string> list;
};

struct Addition {
    std::string_view name;  // each row is the test shopping::adding_to_a_list::<name>
    std::string item;
    std::size_t size_after;
};
const Addition ADDITIONS[] = {{"new_item", "tea", 3}, {"repeated_item", "milk", 2}};

QOR_FIXTURE_TABLE_TEST(adding_to_a_list, TwoItems, ADDITIONS, .module = "shopping",
                       .kind = harness::TestKind::Unit, .tags = "table") {
    shopping::add(fixture.list, row.item);
    QOR_CHECK_EQ(fixture.list.size(), row.size_after);
}

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
