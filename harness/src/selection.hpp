#pragma once
// Which registered tests a run covers, in which order, and which of them it only
// reports as ignored.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness/registration.hpp"
#include "options.hpp"
#include "settings.hpp"

namespace harness::runner {

struct PlannedTest {
    const TestDesc* desc = nullptr;
    bool run = true;  // false: reported as ignored without running
};

struct Selection {
    std::vector<PlannedTest> tests;
    std::size_t filtered_out = 0;
};

// Filters, --skip, --ignored/--include-ignored, --exclude-expect-failure, --bench;
// the selected tests stay in registry order.
Selection select_tests(Registry registry, const Options& options);

// Keeps the tests whose position modulo the shard total equals the shard index.
void apply_shard(Selection& selection, const Shard& shard);

// Reorders the tests by a generator seeded with `seed` (the same seed, the same order).
void shuffle_tests(Selection& selection, std::uint64_t seed);

}  // namespace harness::runner
