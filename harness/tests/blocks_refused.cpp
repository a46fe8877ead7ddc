// What fixtures, table tests and tags refuse when they compile, one case per value of
// QOR_REFUSAL; 0 writes each form well and compiles, so that a refusal is its case's.
#include <array>
#include <vector>

#include "harness/test.hpp"

#if QOR_REFUSAL == 1
// A tag with a comma would never be selected: --tag takes no comma.
QOR_TEST(bad_tags, .tags = "slow,db") {}
#elif QOR_REFUSAL == 2
// Another framework's tear-down, which this one would never call.
struct Foreign {
    void TearDown() {}
};
QOR_FIXTURE_TEST(foreign_hooks, Foreign) {}
#elif QOR_REFUSAL == 3
const std::vector<int> ROWS = {1, 2};
QOR_TABLE_TEST(rows_in_a_vector, ROWS) {
    static_cast<void>(row);
}
#elif QOR_REFUSAL == 4
// A table without rows would define no test at all.
const std::array<int, 0> ROWS = {};
QOR_TABLE_TEST(no_rows, ROWS) {
    static_cast<void>(row);
}
#else
QOR_TEST(good_tags, .tags = "slow db") {}
struct Own {
    void tear_down() {}
};
QOR_FIXTURE_TEST(own_hooks, Own) {}
const std::array<int, 1> ROWS = {1};
QOR_TABLE_TEST(rows_in_an_array, ROWS) {
    static_cast<void>(row);
}
#endif
