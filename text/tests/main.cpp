// text_tests: the shared text library's tests, every test the files define.
#include "harness/main.hpp"

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
