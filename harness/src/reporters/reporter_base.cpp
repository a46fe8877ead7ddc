#include "reporter_base.hpp"

#include <fmt/format.h>

namespace harness::detail {

void ReporterBase::tests_listed(const std::vector<const TestDesc*>& tests) {
    for (const TestDesc* test : tests) {
        out() << test->name << ": test\n";
    }
    if (!tests.empty()) {
        out() << '\n';
    }
    out() << fmt::format("{} {}, 0 benchmarks\n", tests.size(),
                         tests.size() == 1 ? "test" : "tests");
}

}  // namespace harness::detail
