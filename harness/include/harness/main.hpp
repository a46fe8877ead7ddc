#pragma once
// The harness entry point: command line, selection, running, report, exit status.

#include <initializer_list>
#include <string>
#include <vector>

#include "harness/registration.hpp"

namespace harness {

// The whole program over every test that QOR_TEST defines in it, in ascending byte
// order of the names:
//   int main(int argc, char** argv) { harness::test_main(argc, argv); }
// Returns only when nothing failed; otherwise ends the process with the status of
// run_tests.
void test_main(int argc, const char* const* argv);

// The whole program over a registry of its own, listed and started in the order given.
// The registry must hold every test that QOR_TEST defines in the program: one left out
// stops the program before it lists or runs anything ("error: the test `x` (file:line:
// column) is defined but missing from the registry", status 101).
void test_main(int argc, const char* const* argv, Registry registry);

// Several suites (a table of descriptors per source file, say) as one registry, in
// ascending byte order of the names: the order in which tests are listed and run.
std::vector<const TestDesc*> join_suites(std::initializer_list<Registry> suites);

// The whole program over several suites, checked as a registry is:
//   harness::test_main(argc, argv, {parser_suite(), printer_suite()});
void test_main(int argc, const char* const* argv, std::initializer_list<Registry> suites);

// Runs exactly the tests of `registry` under the command line `args` (program name
// first) and returns the exit status: 0 when nothing failed, 101 on a failed test or a
// command-line error. Unlike test_main it neither ends the process nor checks the
// registry against the tests the program defines: a harness's own tests run a chosen
// few through it.
int run_tests(const std::vector<std::string>& args, Registry registry);

}  // namespace harness
