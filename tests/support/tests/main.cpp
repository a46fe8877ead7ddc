// support_tests: the support layer's unit tests, every test the files define.
#include "harness/main.hpp"

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
