// harness_unit_tests: the harness's own unit tests, every test the files define.
#include "harness/main.hpp"

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
