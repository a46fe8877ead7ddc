#pragma once
// The tests that QOR_TEST defined in the program, collected at start-up, and the check
// that a registry a program gives holds them all: a test written but left out of a
// hand-kept table would otherwise never run, silently.

#include <string>
#include <vector>

#include "harness/registration.hpp"

namespace harness::detail {

// Every test the program defines, in ascending byte order of the names.
std::vector<const TestDesc*> defined_tests();

// The tests of `defined` that `registry` does not hold, in the order of `defined`.
std::vector<const TestDesc*> missing_from(Registry registry, Registry defined);

// "the test `x` (a.cpp:3:10) is defined but missing from the registry".
std::string missing_test_message(const TestDesc& test);

// Records a fault in how the program defines its tests, found as they are defined at
// start-up (a table row's name that cannot be a name): the program shows each and stops
// before it lists or runs a test.
void record_definition_fault(std::string message);

// The faults recorded, in the order found.
std::vector<std::string> definition_faults();

}  // namespace harness::detail
