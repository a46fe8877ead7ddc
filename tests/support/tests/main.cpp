/*
 * Hands the command line and the suites listed here to the harness's test runner.
 */
#include "harness/main.hpp"
#include "suites.hpp"

int main(int argc, char** argv) {
    using namespace support::testing;
    harness::test_main(argc, argv,
                       {command_suite(), env_guard_suite(), probes_suite(), runner_suite(),
                        sandbox_suite(), text_suite()});
}
