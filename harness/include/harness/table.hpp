#pragma once
// Table tests: a test body run once per row of a table, each row a test of its own,
// named "<test>::<row>" after the row's `name` member (or its index when the row type
// has none):
//
//   struct SplitCase {
//       std::string_view name;  // letters, digits, '_', '-' and '.'
//       std::string text;
//       std::size_t parts;
//   };
//   const SplitCase SPLIT_CASES[] = {{"empty", "", 1}, {"two", "a,b", 2}};
//   QOR_TABLE_TEST(splits, SPLIT_CASES) { QOR_CHECK_EQ(split(row.text).size(), row.parts); }
//
// defines the tests "splits::empty" and "splits::two".

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include "harness/fixture.hpp"
#include "harness/registration.hpp"

namespace harness::detail {

// What a table is: an array, whose size is known when the test compiles, so that each
// row gets a function of its own to run it.
template <class Rows>
struct TableShape {
    static_assert(sizeof(Rows) == 0,
                  "QOR_TABLE_TEST: the rows must be an array (a C array or a std::array), whose "
                  "size is fixed when the test compiles");
};

template <class Row, std::size_t N>
struct TableShape<Row[N]> {
    using RowType = Row;
    static constexpr std::size_t size = N;
};

template <class Row, std::size_t N>
struct TableShape<std::array<Row, N>> {
    using RowType = Row;
    static constexpr std::size_t size = N;
};

template <class Rows>
using RowOf = typename TableShape<std::remove_cvref_t<Rows>>::RowType;

// The name a row is known by within its table: its `name` member, or its index.
template <class Row>
std::string row_name(const Row& row, std::size_t index) {
    if constexpr (requires { row.name; }) {
        static_assert(
            requires { std::string_view(row.name); },
            "QOR_TABLE_TEST: a row's `name` member is its name in the report, so it "
            "must be text");
        return std::string(std::string_view(row.name));
    } else {
        return std::to_string(index);
    }
}

// "<test>::<row>" for the row at `index`; a row name that is empty or holds anything but
// letters, digits, '_', '-' and '.' is recorded as a fault of the program's definition,
// which stops it before it lists or runs a test.
std::string row_test_name(std::string_view test, const SourcePosition& position,
                          std::string_view row, std::size_t index);

// The tests of a table: a descriptor per row, recorded among the tests the program
// defines when the program starts. `Table` gives rows() and run(row).
template <class Table>
class TableTest {
    using Shape = TableShape<std::remove_cvref_t<decltype(Table::rows())>>;
    static constexpr std::size_t size = Shape::size;
    static_assert(size > 0, "QOR_TABLE_TEST: the table has no rows, so it would define no test");

  public:
    TableTest(std::string_view test, SourcePosition position, const TestOptions& options) {
        define(test, position, options, std::make_index_sequence<size>{});
    }
    TableTest(const TableTest&) = delete;
    TableTest& operator=(const TableTest&) = delete;

    // The descriptors, one per row in table order: for a registry of the program's own.
    Registry tests() const { return pointers_; }

  private:
    template <std::size_t... Index>
    void define(std::string_view test, SourcePosition position, const TestOptions& options,
                std::index_sequence<Index...>) {
        const auto& rows = Table::rows();
        ((names_[Index] = row_test_name(test, position, row_name(rows[Index], Index), Index)), ...);
        ((descs_[Index] = make_desc(names_[Index], position, options, &run_row<Index>)), ...);
        for (std::size_t i = 0; i < size; ++i) {
            pointers_[i] = &descs_[i];
            static_cast<void>(DefinedTest(descs_[i]));
        }
    }

    template <std::size_t Index>
    static void run_row() {
        Table::run(Table::rows()[Index]);
    }

    // The descriptors point into the names: the object stays where it was made.
    std::array<std::string, size> names_;
    std::array<TestDesc, size> descs_;
    std::array<const TestDesc*, size> pointers_;
};

}  // namespace harness::detail

// Defines a test per row of `table_rows` (a C array or a std::array, defined before it),
// named "<test>::<row>", whose body sees its row as `row`, and `<name>_tests`, their
// descriptors (a Registry). The options are QOR_TEST's and apply to every row:
//   QOR_TABLE_TEST(splits, SPLIT_CASES, .kind = harness::TestKind::Unit) { ... row ... }
#define QOR_TABLE_TEST(name, table_rows, ...)                       \
    QOR_DETAIL_TEST_OPTIONS(name, __VA_ARGS__);                     \
    namespace {                                                     \
    struct name##_table {                                           \
        using Row = ::harness::detail::RowOf<decltype(table_rows)>; \
        static const auto& rows() { return table_rows; }            \
        static void run(const Row& row) { body(row); }              \
        static void body(const Row& row);                           \
    };                                                              \
    }                                                               \
    QOR_DETAIL_DEFINE_TABLE("QOR_TABLE_TEST(", name);               \
    void name##_table::body(const Row& row)

// A table test whose every row runs against a fresh `Fixture` (see harness/fixture.hpp),
// named `fixture` in the body beside `row`:
//   QOR_FIXTURE_TABLE_TEST(saves_each_kind, Workspace, KINDS) { ... fixture ... row ... }
#define QOR_FIXTURE_TABLE_TEST(name, Fixture, table_rows, ...)      \
    QOR_DETAIL_TEST_OPTIONS(name, __VA_ARGS__);                     \
    namespace {                                                     \
    struct name##_table {                                           \
        using Row = ::harness::detail::RowOf<decltype(table_rows)>; \
        static const auto& rows() { return table_rows; }            \
        static void run(const Row& row) {                           \
            ::harness::detail::run_with_fixture<Fixture>(           \
                [&row](Fixture& fixture) { body(fixture, row); });  \
        }                                                           \
        static void body(Fixture& fixture, const Row& row);         \
    };                                                              \
    }                                                               \
    QOR_DETAIL_DEFINE_TABLE("QOR_FIXTURE_TABLE_TEST(", name);       \
    void name##_table::body([[maybe_unused]] Fixture& fixture, const Row& row)

// The tests of the table `<name>_table` and their descriptors `<name>_tests`. The table
// type stands in an unnamed namespace: tables named alike in two files (of two modules)
// must not become one type, whose inline members the linker would merge.
#define QOR_DETAIL_DEFINE_TABLE(opening, name)                                                  \
    static const ::harness::detail::TableTest<name##_table> name##_table_tests(                 \
        name##_test_name.view(),                                                                \
        ::harness::detail::name_position(::harness::SourceLocation::current(), opening, #name), \
        name##_test_options);                                                                   \
    [[maybe_unused]] static const ::harness::Registry name##_tests = name##_table_tests.tests()
