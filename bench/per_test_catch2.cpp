// 10,000 tests that do nothing, run by Catch2 (Debian's catch2 package): the peer of
// per_test_harness.cpp (row 6).
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

#include <string>
#include <vector>

namespace {

void does_nothing() {}

}  // namespace

int main(int argc, char** argv) {
    constexpr int COUNT = 10'000;
    // The names must outlive the run: Catch2 keeps references to them.
    static std::vector<std::string> names;
    names.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        names.push_back("trivial::t" + std::to_string(i));
    }
    for (const auto& name : names) {
        Catch::AutoReg(Catch::makeTestInvoker(&does_nothing), CATCH_INTERNAL_LINEINFO,
                       Catch::StringRef(), Catch::NameAndTags{name, ""});
    }
    return Catch::Session().run(argc, argv);
}
