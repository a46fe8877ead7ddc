#pragma once
// What a test author includes: registration (QOR_TEST), checks and results.

#include "harness/check.hpp"
#include "harness/registration.hpp"
#include "harness/result.hpp"
