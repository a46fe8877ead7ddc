#pragma once
// The harness's own test tables, one per component, run together by main.cpp.

#include "harness/registration.hpp"

namespace harness::testing {

Registry execute_suite();
Registry options_suite();
Registry registration_suite();
Registry reports_suite();
Registry selection_suite();
Registry settings_suite();
Registry text_suite();
Registry verdict_suite();

}  // namespace harness::testing
