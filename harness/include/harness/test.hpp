#pragma once
// What a test author includes: registration (QOR_TEST), fixtures (QOR_FIXTURE_TEST),
// table tests (QOR_TABLE_TEST), checks, results and skipping.

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/registration.hpp"
#include "harness/result.hpp"
#include "harness/skip.hpp"
#include "harness/table.hpp"
