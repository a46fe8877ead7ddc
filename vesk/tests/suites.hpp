#pragma once
// The unit-test suites of vesk_tests, one per source file; main.cpp joins them.

#include <vector>

#include "harness/test.hpp"

namespace vesk_tests {

using Suite = std::vector<const harness::TestDesc*>;

Suite changelog_suite();
Suite command_line_suite();
Suite edges_suite();
Suite inputs_suite();
Suite message_suite();
Suite semver_suite();

}  // namespace vesk_tests
