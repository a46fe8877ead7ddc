// Table tests: a test per row, named after its row, running that row; row names that
// cannot be names stop the program.
#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "definitions.hpp"
#include "fixtures.hpp"
#include "harness/test.hpp"

namespace {

// The rows this thread's test ran, when it asks to know.
thread_local std::vector<std::string>* rows_run = nullptr;

struct Doubling {
    std::string_view name;
    int input;
    int doubled;
};
const Doubling DOUBLINGS[] = {{"zero", 0, 0}, {"one", 1, 2}, {"minus_1.5-x", -3, -6}};

}  // namespace

// Outside any unnamed namespace, as its namesake in table_twin_tests.cpp is.
QOR_TABLE_TEST(doubles, DOUBLINGS, .module = "table::tests", .kind = harness::TestKind::Unit) {
    if (rows_run != nullptr) {
        rows_run->emplace_back(row.name);
    }
    QOR_CHECK_EQ(row.input * 2, row.doubled);
}

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

// Rows without a name member are known by their index.
constexpr std::array<int, 3> SQUARE_ROOTS = {0, 1, 2};

QOR_TABLE_TEST(squares, SQUARE_ROOTS, .module = "table::tests", .kind = harness::TestKind::Unit) {
    if (rows_run != nullptr) {
        rows_run->push_back(std::to_string(row));
    }
    QOR_CHECK(row * row >= row);
}

// Every row gets a fixture of its own, torn down after it.
struct Tally {
    int value = 40;
    void tear_down() { ++torn_down; }
    static inline int torn_down = 0;
};

struct Addition {
    std::string name;  // any text type names a row
    int add;
};
const Addition ADDITIONS[] = {{"two", 2}, {"minus_two", -2}};

QOR_FIXTURE_TABLE_TEST(adds_to_a_fresh_tally, Tally, ADDITIONS, .module = "table::tests",
                       .kind = harness::TestKind::Unit) {
    if (rows_run != nullptr) {
        rows_run->push_back(row.name);
    }
    // A tally shared between rows would hold the other row's sum.
    QOR_CHECK_EQ(fixture.value, 40);
    fixture.value += row.add;
}

std::vector<std::string_view> names_of(harness::Registry tests) {
    std::vector<std::string_view> names;
    for (const TestDesc* test : tests) {
        names.push_back(test->name);
    }
    return names;
}

// The text at a recorded position of a source file (read from the repository root).
std::string text_at(const harness::SourcePosition& position) {
    std::ifstream source{std::string(position.file)};
    QOR_CHECK_MSG(source.good(), "cannot open {} from the working directory", position.file);
    std::string line;
    for (unsigned i = 0; i < position.start_line; ++i) {
        std::getline(source, line);
    }
    return line.substr(position.start_col - 1, position.end_col - position.start_col);
}

QOR_TEST(each_row_is_a_test_named_after_it_that_runs_it, .module = "table::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        harness::Registry tests;
        std::vector<std::string_view> names;  // in table order
        std::string_view bare;                // the name as written
    };
    const Case cases[] = {
        {doubles_tests,
         {"table::tests::doubles::zero", "table::tests::doubles::one",
          "table::tests::doubles::minus_1.5-x"},
         "doubles"},
        {squares_tests,
         {"table::tests::squares::0", "table::tests::squares::1", "table::tests::squares::2"},
         "squares"},
        {adds_to_a_fresh_tally_tests,
         {"table::tests::adds_to_a_fresh_tally::two",
          "table::tests::adds_to_a_fresh_tally::minus_two"},
         "adds_to_a_fresh_tally"},
    };
    const auto defined = defined_tests();
    for (const auto& c : cases) {
        QOR_CHECK_EQ(names_of(c.tests), c.names);
        std::vector<std::string> ran;
        rows_run = &ran;
        for (const TestDesc* test : c.tests) {
            QOR_SOFT_CHECK_EQ(text_at(test->position), c.bare, "the position of {}", test->name);
            QOR_SOFT_CHECK(test->kind == harness::TestKind::Unit);
            QOR_SOFT_CHECK_MSG(std::count(defined.begin(), defined.end(), test) == 1,
                               "{} is not defined once", test->name);
            test->run();
        }
        rows_run = nullptr;
        std::vector<std::string_view> expected_rows;
        for (std::string_view name : c.names) {
            expected_rows.push_back(name.substr(name.rfind("::") + 2));
        }
        QOR_CHECK_EQ(std::vector<std::string_view>(ran.begin(), ran.end()), expected_rows,
                     "each row's test runs that row");
    }
    // Two rows run above, each against a tally of its own, each torn down.
    const int torn_before = Tally::torn_down;
    for (const TestDesc* test : adds_to_a_fresh_tally_tests) {
        test->run();
    }
    QOR_CHECK_EQ(Tally::torn_down, torn_before + 2);
}

QOR_TEST(a_row_name_that_cannot_be_a_name_is_a_fault_of_the_program, .module = "table::tests",
         .kind = harness::TestKind::Unit) {
    const harness::SourcePosition where{"t.cpp", 4, 16, 4, 21};
    struct Case {
        std::string_view row;
        bool valid;
    };
    const Case cases[] = {
        {"plain_name-1.5", true}, {"0", true},          {"", false},    {"two words", false},
        {"a::b", false},          {"a/b", false},       {"[x]", false}, {"semi;colon", false},
        {"caf\xc3\xa9", false},   {"new\nline", false}, {"*", false},
    };
    for (const auto& c : cases) {
        const auto faults_before = definition_faults().size();
        QOR_CHECK_EQ(row_test_name("t::table", where, c.row, 7),
                     fmt::format("t::table::{}", c.row));
        const auto faults = definition_faults();
        QOR_CHECK_EQ(faults.size(), faults_before + (c.valid ? 0 : 1), "row {}",
                     harness::quoted(c.row));
        if (!c.valid && c.row == "two words") {
            QOR_CHECK_EQ(faults.back(),
                         "row 7 of the table test `t::table` (t.cpp:4:16) is named \"two words\": "
                         "a row's name is one or more letters, digits, '_', '-' and '.'");
        }
    }
}

}  // namespace
