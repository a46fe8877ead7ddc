// Registration: the recorded position of a test points at its name; every test the
// program defines is collected, and a registry that leaves one out is caught.
#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/ranges.h>

#include "definitions.hpp"
#include "fixtures.hpp"
#include "harness/main.hpp"
#include "harness/test.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

// The recorded position must point at the name in the source (read from the
// repository root, the tests' working directory).
QOR_TEST(registered_position_points_at_the_test_name, .module = "registration::tests",
         .kind = harness::TestKind::Unit) {
    const auto& desc = registered_position_points_at_the_test_name_test;
    const auto& pos = desc.position;
    QOR_CHECK_EQ(desc.name, "registration::tests::registered_position_points_at_the_test_name");
    QOR_CHECK_EQ(pos.start_line, pos.end_line);
    std::ifstream source{std::string(pos.file)};
    QOR_CHECK_MSG(source.good(), "cannot open {} from the working directory", pos.file);
    std::string line;
    for (unsigned i = 0; i < pos.start_line; ++i) {
        std::getline(source, line);
    }
    const std::string_view bare = "registered_position_points_at_the_test_name";
    QOR_CHECK_EQ(pos.end_col - pos.start_col, bare.size());
    QOR_CHECK_EQ(line.substr(pos.start_col - 1, bare.size()), bare, "line {}: {}", pos.start_line,
                 line);
}

QOR_TEST(suites_join_into_one_registry_sorted_by_name, .module = "registration::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto b = desc_of("b::one", &nothing);
    static constexpr auto a = desc_of("a::two", &nothing);
    static constexpr auto c = desc_of("a::one", &nothing);
    const TestDesc* const first[] = {&b, &a};
    const TestDesc* const second[] = {&c};
    std::vector<std::string_view> names;
    for (const TestDesc* test : harness::join_suites({first, second, {}})) {
        names.push_back(test->name);
    }
    QOR_CHECK_EQ(names, (std::vector<std::string_view>{"a::one", "a::two", "b::one"}));
}

QOR_TEST(defined_tests_hold_every_test_of_the_program_in_name_order,
         .module = "registration::tests", .kind = harness::TestKind::Unit) {
    const auto defined = defined_tests();
    for (const TestDesc* own : {&registered_position_points_at_the_test_name_test,
                                &defined_tests_hold_every_test_of_the_program_in_name_order_test}) {
        QOR_CHECK_MSG(std::count(defined.begin(), defined.end(), own) == 1,
                      "{} is not defined once", own->name);
    }
    QOR_CHECK(std::is_sorted(
        defined.begin(), defined.end(),
        [](const TestDesc* left, const TestDesc* right) { return left->name < right->name; }));
}

QOR_TEST(a_registry_must_hold_every_defined_test, .module = "registration::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto a = desc_of("a", &nothing);
    static constexpr auto b = desc_of("b", &nothing);
    static constexpr auto c = desc_of("c", &nothing);
    // A descriptor with the name of a defined one is not that test.
    static constexpr auto b_again = desc_of("b", &nothing);
    struct Case {
        std::vector<const TestDesc*> registry;
        std::vector<const TestDesc*> defined;
        std::string missing;
    };
    const Case cases[] = {
        {{&a, &b, &c}, {&a, &b, &c}, ""},
        {{&c, &a, &b}, {&a, &b, &c}, ""},
        {{&a, &c}, {&a, &b, &c}, "b"},
        {{}, {&a, &b}, "a b"},
        {{&a, &b_again}, {&a, &b}, "b"},
        // Tests made at run time are in no definition list: a registry may add them.
        {{&a, &b, &c}, {&b}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> names;
        for (const TestDesc* test : missing_from(c.registry, c.defined)) {
            names.push_back(test->name);
        }
        QOR_CHECK_EQ(fmt::format("{}", fmt::join(names, " ")), c.missing);
    }
    QOR_CHECK_EQ(missing_test_message(a),
                 "the test `a` (harness/tests/fixtures.hpp:7:3) is defined but missing from the "
                 "registry");
}

}  // namespace
