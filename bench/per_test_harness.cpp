// 10,000 tests that do nothing, run by the harness: what a test costs it (row 6).
#include <string>
#include <vector>

#include <fmt/format.h>

#include "harness/main.hpp"
#include "harness/test.hpp"

namespace {

void does_nothing() {}

}  // namespace

int main(int argc, char** argv) {
    constexpr int COUNT = 10'000;
    // Registered at run time, as per_test_catch2.cpp does, so both build in a moment.
    std::vector<std::string> names;
    names.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        names.push_back(fmt::format("trivial::t{:05}", i));
    }
    std::vector<harness::TestDesc> tests(COUNT);
    std::vector<const harness::TestDesc*> registry;
    registry.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        tests[i].name = names[i];
        tests[i].position = {__FILE__, static_cast<unsigned>(__LINE__), 1, 1, 1};
        tests[i].run = &does_nothing;
        registry.push_back(&tests[i]);
    }
    harness::test_main(argc, argv, registry);
}
