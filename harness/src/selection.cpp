/*
 * Turns the registry into the list of tests a run covers. select_tests builds the Selection, then
 * apply_shard and shuffle_tests change it in place. A caller that wants both must shard first:
 * with a different seed in each process, shards cut from shuffled lists could overlap or miss
 * tests. Tests dropped by selection or by sharding add to the same filtered_out count.
 */
#include "selection.hpp"

#include <algorithm>
#include <random>
#include <string_view>

namespace harness::detail {
namespace {

// Without `exact` a filter matches anywhere in the name, and an empty filter matches every name,
// as `find` then returns 0.
bool matches(std::string_view name, std::string_view filter, bool exact) {
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const std::string& f) { return matches(name, f, exact); });
}

bool has_any_tag(std::string_view tags, const std::vector<std::string>& wanted) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const std::string& tag) { return has_tag(tags, tag); });
}

}  // namespace

// Compares whole tags, so "slow" does not match a tag "slower". The callback cannot stop the walk,
// hence `found` is carried along to keep an earlier match.
bool has_tag(std::string_view tags, std::string_view tag) {
    bool found = false;
    for_each_tag(tags, [&](std::string_view each) { found = found || each == tag; });
    return found;
}

Selection select_tests(Registry registry, const SelectionConfig& config) {
    Selection selection;
    for (const TestDesc* desc : registry) {
        // An empty filter or tag list lets every test through, and an empty skip list drops none.
        // Skips win over filters: with filter "net" and skip "net_slow", the test "net_slow_read"
        // is filtered out.
        const bool selected =
            (config.filters.empty() || matches_any(desc->name, config.filters, config.exact)) &&
            !matches_any(desc->name, config.skip, config.exact) &&
            (config.tags.empty() || has_any_tag(desc->tags, config.tags)) &&
            !has_any_tag(desc->tags, config.skip_tags) && (!config.only_ignored || desc->ignore) &&
            !(config.exclude_expect_failure && desc->expect_failure != ExpectFailure::No);
        if (!selected) {
            ++selection.filtered_out;
            continue;
        }
        // An ignored test runs under either ignore flag; otherwise it stays in the list with
        // will_run false, so it is reported and not counted as filtered out.
        const bool skipped_as_ignored =
            desc->ignore && !config.only_ignored && !config.include_ignored;
        selection.tests.push_back(
            {desc, !skipped_as_ignored && !config.benchmarks_only && !desc->no_run});
    }
    return selection;
}

void apply_shard(Selection& selection, std::size_t index, std::size_t total) {
    std::vector<PlannedTest> kept;
    for (std::size_t i = 0; i < selection.tests.size(); ++i) {
        // With 5 tests, a total of 2 and index 1, positions 1 and 3 are kept and filtered_out
        // grows by 3. The precondition index < total also rules out a division by zero.
        if (i % total == index) {
            kept.push_back(selection.tests[i]);
        } else {
            ++selection.filtered_out;
        }
    }
    selection.tests = std::move(kept);
}

void shuffle_tests(Selection& selection, std::uint64_t seed) {
    // Fisher-Yates over mt19937_64, whose output the standard fixes, so that a seed
    // gives the same order on every platform (std::shuffle's does not).
    std::mt19937_64 generator(seed);
    auto& tests = selection.tests;
    // Four tests take the steps i = 4, 3, 2. A last step at 1 could only swap the first test with
    // itself, and lists of none or one skip the loop.
    for (std::size_t i = tests.size(); i > 1; --i) {
        // `j` may equal i - 1, which leaves that test in place. The plain remainder is used
        // because the results of std::uniform_int_distribution differ between standard libraries.
        const std::size_t j = generator() % i;
        std::swap(tests[i - 1], tests[j]);
    }
}

}  // namespace harness::detail
