#pragma once
// The harness entry point: command line, selection, running, report, exit status.

#include <span>
#include <string>
#include <vector>

#include "harness/descriptor.hpp"

namespace harness {

using Registry = std::span<const TestDesc* const>;

// Runs the registry under the command line `args` (program name first) and returns
// the exit status: 0 when nothing failed, 101 on a failed test or a command-line error.
int run_tests(const std::vector<std::string>& args, Registry registry);

// The whole program: returns only when nothing failed; otherwise ends the process
// with the status of run_tests.
void test_main(int argc, const char* const* argv, Registry registry);

}  // namespace harness
