/*
 * Collects pointers to tests, and messages about faulty definitions, in two function-local lists
 * that fill during static initialisation and are later handed out as copies. The lists take no
 * lock, so nothing may append while another thread reads or appends. They hold addresses, so a
 * TestDesc must outlive its use here.
 */
#include "definitions.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

namespace harness::detail {
namespace {

// Filled before main by the DefinedTest objects of QOR_TEST, whatever the order of
// static initialisation, hence a function's static.
std::vector<const TestDesc*>& definitions() {
    static std::vector<const TestDesc*> tests;
    return tests;
}

// A function's static for the same reason as definitions(): a fault may be recorded before this
// file's own statics would be initialised.
std::vector<std::string>& faults() {
    static std::vector<std::string> found;
    return found;
}

}  // namespace

DefinedTest::DefinedTest(const TestDesc& test) noexcept {
    definitions().push_back(&test);
}

// Sorts a copy; tests of equal name are all kept, in the order they were registered.
std::vector<const TestDesc*> defined_tests() {
    std::vector<const TestDesc*> tests = definitions();
    std::stable_sort(tests.begin(), tests.end(), [](const TestDesc* left, const TestDesc* right) {
        return left->name < right->name;
    });
    return tests;
}

// Compares addresses, not names: a copy of a TestDesc under the same name does not count as held.
std::vector<const TestDesc*> missing_from(Registry registry, Registry defined) {
    const std::set<const TestDesc*> held(registry.begin(), registry.end());
    std::vector<const TestDesc*> missing;
    std::copy_if(defined.begin(), defined.end(), std::back_inserter(missing),
                 [&](const TestDesc* test) { return !held.contains(test); });
    return missing;
}

std::string missing_test_message(const TestDesc& test) {
    return fmt::format("the test `{}` ({}:{}:{}) is defined but missing from the registry",
                       test.name, test.position.file, test.position.start_line,
                       test.position.start_col);
}

void record_definition_fault(std::string message) {
    faults().push_back(std::move(message));
}

std::vector<std::string> definition_faults() {
    return faults();
}

}  // namespace harness::detail
