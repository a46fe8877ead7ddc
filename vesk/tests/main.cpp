// vesk_tests: the unit tests of vesk_core.

#include "harness/main.hpp"
#include "suites.hpp"

int main(int argc, char** argv) {
    using namespace vesk_tests;
    harness::test_main(argc, argv,
                       {changelog_suite(), command_line_suite(), edges_suite(), inputs_suite(),
                        message_suite(), semver_suite()});
}
