/*
 * Supplies the names of the test kinds and the plain listing a format gets unless it overrides
 * tests_listed.
 */
#include "reporter_base.hpp"

#include <fmt/format.h>

namespace harness::detail {

std::string_view kind_name(TestKind kind) {
    switch (kind) {
        case TestKind::Unit:
            return "unit";
        case TestKind::Integration:
            return "integration";
        case TestKind::Doc:
            return "doctest";
        case TestKind::Unclassified:
            break;
    }
    return "unclassified";
}

void ReporterBase::tests_listed(const std::vector<const TestDesc*>& tests) {
    for (const TestDesc* test : tests) {
        out() << test->name << ": test\n";
    }
    // The empty line parts the names from the count, so an empty list prints just "0 tests, 0
    // benchmarks".
    if (!tests.empty()) {
        out() << '\n';
    }
    out() << fmt::format("{} {}, 0 benchmarks\n", tests.size(),
                         tests.size() == 1 ? "test" : "tests");
}

}  // namespace harness::detail
