// A test program with a hundred tests (number 95 failing, number 7 ignored), for the terse
// report's line wrapping and for sharding.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "harness/main.hpp"
#include "harness/test.hpp"

namespace {

void passes() {}
void fails() {
    harness::fail("number 95 fails");
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int COUNT = 100;
    std::vector<std::string> names;
    names.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        names.push_back(fmt::format("many::t{:03}", i));
    }
    std::vector<harness::TestDesc> tests(COUNT);
    std::vector<const harness::TestDesc*> registry;
    for (int i = 0; i < COUNT; ++i) {
        auto& test = tests[i];
        test.name = names[i];
        test.position = {__FILE__, static_cast<unsigned>(__LINE__), 1, 1, 1};
        test.ignore = i == 7;
        test.run = i == 95 ? &fails : &passes;
        registry.push_back(&test);
    }
    harness::test_main(argc, argv, registry);
}
