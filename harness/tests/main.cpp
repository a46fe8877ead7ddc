#include "harness/main.hpp"
#include "suites.hpp"

int main(int argc, char** argv) {
    using namespace harness::testing;
    harness::test_main(argc, argv,
                       {execute_suite(), options_suite(), registration_suite(), reports_suite(),
                        selection_suite(), settings_suite(), text_suite(), verdict_suite()});
}
