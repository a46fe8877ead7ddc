#pragma once
// The harness entry point: command line, selection, running, report, exit status.

#include <initializer_list>
#include <string>
#include <vector>

#include "harness/registration.hpp"

namespace harness {

// Runs the registry under the command line `args` (program name first) and returns
// the exit status: 0 when nothing failed, 101 on a failed test or a command-line error.
int run_tests(const std::vector<std::string>& args, Registry registry);

// The whole program: returns only when nothing failed; otherwise ends the process
// with the status of run_tests.
void test_main(int argc, const char* const* argv, Registry registry);

// Several suites (a table of descriptors per source file, say) as one registry, in
// ascending byte order of the names: the order in which tests are listed and run.
std::vector<const TestDesc*> join_suites(std::initializer_list<Registry> suites);

// The whole program over several suites:
//   harness::test_main(argc, argv, {parser_suite(), printer_suite()});
void test_main(int argc, const char* const* argv, std::initializer_list<Registry> suites);

}  // namespace harness
