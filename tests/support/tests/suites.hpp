#pragma once
// The test tables of the support layer, one per area, run together by main.cpp.

#include "harness/registration.hpp"

namespace support::testing {

harness::Registry command_suite();
harness::Registry env_guard_suite();
harness::Registry probes_suite();
harness::Registry runner_suite();
harness::Registry sandbox_suite();
harness::Registry text_suite();

}  // namespace support::testing
