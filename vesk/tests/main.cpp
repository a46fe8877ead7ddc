// vesk_tests: the unit tests of vesk_core, every test the files define.
#include "harness/main.hpp"

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
