// Ends the process with status 0 in the middle of its run, as an _exit() deep in the code
// under test would.
#include <unistd.h>

#include "harness/main.hpp"
#include "harness/test.hpp"

QOR_TEST(ends_the_process_quietly) {
    ::_exit(0);
}

int main(int argc, char** argv) {
    harness::test_main(argc, argv);
}
