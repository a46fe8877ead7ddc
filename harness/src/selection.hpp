#pragma once
// Which registered tests a run covers, in which order, and which of them it only
// reports as ignored.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness/registration.hpp"

namespace harness::detail {

// What selection takes from the command line.
struct SelectionConfig {
    std::vector<std::string> filters;  // none: every test
    std::vector<std::string> skip;
    std::vector<std::string> tags;  // none: every test; else those with any of them
    std::vector<std::string> skip_tags;
    bool exact = false;            // filters and skips match whole names
    bool only_ignored = false;     // --ignored
    bool include_ignored = false;  // --include-ignored
    bool exclude_expect_failure = false;
    bool benchmarks_only = false;  // --bench without --test: every test reported as ignored
};

struct PlannedTest {
    const TestDesc* desc = nullptr;
    bool will_run = true;  // false: reported as ignored without running
};

struct Selection {
    std::vector<PlannedTest> tests;
    std::size_t filtered_out = 0;
};

// Whether `tags` (TestDesc::tags: separated by spaces) holds `tag`.
bool has_tag(std::string_view tags, std::string_view tag);

// Filters, skips, tags, the ignore flags, expected failures and benchmarks; the selected
// tests stay in registry order. A no_run test is selected as any other but never runs.
Selection select_tests(Registry registry, const SelectionConfig& config);

// Keeps the tests whose position modulo `total` equals `index` (index < total).
void apply_shard(Selection& selection, std::size_t index, std::size_t total);

// Reorders the tests by a generator seeded with `seed` (the same seed, the same order).
void shuffle_tests(Selection& selection, std::uint64_t seed);

}  // namespace harness::detail
