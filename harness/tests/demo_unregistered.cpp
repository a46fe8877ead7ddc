// A program whose registry leaves out one of the tests it defines: the harness must
// stop it before it lists or runs anything.
#include "harness/main.hpp"
#include "harness/test.hpp"

namespace {

QOR_TEST(kept) {}

QOR_TEST(left_out) {}

}  // namespace

static const harness::TestDesc* const REGISTRY[] = {
    &kept_test,
};

int main(int argc, char** argv) {
    harness::test_main(argc, argv, REGISTRY);
}
