#pragma once
// The test tables of the support layer, one per area, gathered by main.cpp.

#include <span>

#include "harness/registration.hpp"

namespace support::testing {

using Suite = std::span<const harness::TestDesc* const>;

Suite command_suite();
Suite frame_suite();
Suite probes_suite();
Suite runner_suite();
Suite sandbox_suite();
Suite text_suite();

}  // namespace support::testing
