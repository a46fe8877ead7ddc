#pragma once
// What a test author includes: registration (QOR_TEST), checks, results and skipping.

#include "harness/check.hpp"
#include "harness/registration.hpp"
#include "harness/result.hpp"
#include "harness/skip.hpp"
