// Registration: the recorded position of a test points at its name.
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.hpp"
#include "harness/main.hpp"
#include "harness/test.hpp"
#include "suites.hpp"

namespace {

using namespace harness::runner;
using namespace harness::testing;
using harness::TestDesc;

// The recorded position must point at the name in the source (read from the
// repository root, the tests' working directory).
QOR_TEST(registered_position_points_at_the_test_name, .module = "harness::registration",
         .kind = harness::TestKind::Unit) {
    const auto& desc = registered_position_points_at_the_test_name_test;
    const auto& pos = desc.position;
    QOR_CHECK_EQ(desc.name, "harness::registration::registered_position_points_at_the_test_name");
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

QOR_TEST(suites_join_into_one_registry_sorted_by_name, .module = "harness::registration",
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

}  // namespace

harness::Registry harness::testing::registration_suite() {
    static const TestDesc* const tests[] = {
        &registered_position_points_at_the_test_name_test,
        &suites_join_into_one_registry_sorted_by_name_test,
    };
    return tests;
}
