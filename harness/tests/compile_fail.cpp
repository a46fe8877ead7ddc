// Built by CTest with -DQOR_COMPILE_FAIL=true (the build must stop and say why) and
// with -DQOR_COMPILE_FAIL=false (it must compile).
#include "harness/test.hpp"

QOR_TEST(must_not_compile, .compile_fail = QOR_COMPILE_FAIL) {}
