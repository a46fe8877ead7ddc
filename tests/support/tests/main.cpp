#include <algorithm>
#include <vector>

#include "harness/main.hpp"
#include "suites.hpp"

int main(int argc, char** argv) {
    using namespace support::testing;
    std::vector<const harness::TestDesc*> registry;
    for (const Suite suite : {command_suite(), frame_suite(), probes_suite(), runner_suite(),
                              sandbox_suite(), text_suite()}) {
        registry.insert(registry.end(), suite.begin(), suite.end());
    }
    std::sort(registry.begin(), registry.end(),
              [](const auto* left, const auto* right) { return left->name < right->name; });
    harness::test_main(argc, argv, registry);
}
