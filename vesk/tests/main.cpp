// vesk_tests: the unit tests of vesk_core.

#include <algorithm>

#include "harness/main.hpp"
#include "suites.hpp"

int main(int argc, char** argv) {
    vesk_tests::Suite registry;
    for (const auto& suite : {vesk_tests::changelog_suite(), vesk_tests::command_line_suite(),
                              vesk_tests::edges_suite(), vesk_tests::inputs_suite(),
                              vesk_tests::message_suite(), vesk_tests::semver_suite()}) {
        registry.insert(registry.end(), suite.begin(), suite.end());
    }
    // The harness lists and runs tests in ascending byte order of their names.
    std::sort(registry.begin(), registry.end(),
              [](const auto* a, const auto* b) { return a->name < b->name; });
    harness::test_main(argc, argv, registry);
}
