// Which tests a run covers: filters, skips, ignore flags, shards and shuffling.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "configs.hpp"
#include "fixtures.hpp"
#include "harness/test.hpp"
#include "selection.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

// Runs small fixed registries through the selection code and compares the tests left, and the
// number filtered out, with what each command line should give. Arguments become options, then a
// selection config, and select_tests turns a registry and that config into a Selection;
// apply_shard and shuffle_tests then change that Selection in place. Most expectations are texts
// made by planned_names, so a single comparison covers names, order and whether each test will
// run. The descriptors are constants built by desc_named and desc_tagged and are shared by the
// tests, which do not change them.
constexpr harness::TestDesc desc_named(std::string_view name, bool ignore = false,
                                       harness::ExpectFailure expect = harness::ExpectFailure::No) {
    harness::TestDesc d{};
    d.name = name;
    d.ignore = ignore;
    d.expect_failure = expect;
    d.run = &nothing;
    return d;
}

constexpr harness::TestDesc SEL_A = desc_named("mod::alpha");
constexpr harness::TestDesc SEL_B = desc_named("mod::beta", true);
constexpr harness::TestDesc SEL_C = desc_named("other::alphabet");
constexpr harness::TestDesc SEL_D = desc_named("other::delta", false, harness::ExpectFailure::Yes);
// The names overlap on purpose: "alpha" is also a part of "other::alphabet", which tells matching
// by part from matching by whole name.
const harness::TestDesc* const SEL_REGISTRY[] = {&SEL_A, &SEL_B, &SEL_C, &SEL_D};

// Each name is followed by a space, the last one too, so the expected texts end in a space and an
// empty selection gives an empty text.
std::string planned_names(const Selection& s) {
    std::string out;
    for (const auto& p : s.tests) {
        out += fmt::format("{}{}{} ", p.desc->name, p.will_run ? "" : "(i)", "");
    }
    return out;
}

QOR_TEST(selection_by_filters_skip_and_ignore_flags, .module = "selection::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::vector<const char*> args;
        std::string selected;  // in order; "(i)": reported as ignored without running
        std::size_t filtered_out;
    };
    // In each case the tests selected and those filtered out add up to the four of the registry. A
    // test marked "(i)" counts as selected: --bench alone filters out nothing yet runs none of
    // them. A test hit by two skips counts once, as mod::alpha is by "alpha" and "mod", which
    // leaves 3 filtered out and not 4.
    const std::vector<Case> cases = {
        {{}, "mod::alpha mod::beta(i) other::alphabet other::delta ", 0},
        {{"alpha"}, "mod::alpha other::alphabet ", 2},
        {{"alpha", "delta"}, "mod::alpha other::alphabet other::delta ", 1},
        {{"--exact", "alpha"}, "", 4},
        {{"--exact", "mod::alpha"}, "mod::alpha ", 3},
        {{"--skip", "alpha"}, "mod::beta(i) other::delta ", 2},
        {{"--skip", "alpha", "--skip", "mod"}, "other::delta ", 3},
        {{"--exact", "--skip", "mod::alpha"}, "mod::beta(i) other::alphabet other::delta ", 1},
        // Under --exact a skip is a whole name too: "alpha" is none, so nothing goes.
        {{"--exact", "--skip", "alpha"},
         "mod::alpha mod::beta(i) other::alphabet other::delta ",
         0},
        {{"--ignored"}, "mod::beta ", 3},
        {{"--include-ignored", "mod"}, "mod::alpha mod::beta ", 2},
        {{"--bench"}, "mod::alpha(i) mod::beta(i) other::alphabet(i) other::delta(i) ", 0},
        {{"--bench", "--test", "mod"}, "mod::alpha mod::beta(i) ", 2},
        {{"--experimental", "--exclude-expect-failure"},
         "mod::alpha mod::beta(i) other::alphabet ",
         1},
    };
    for (const auto& c : cases) {
        const auto selection = select_tests(SEL_REGISTRY, selection_config(options_of(c.args)));
        QOR_CHECK_EQ(planned_names(selection), c.selected);
        // The count is checked apart from the names because the summary of a run reports it; the
        // text tells which case failed.
        QOR_CHECK_EQ(selection.filtered_out, c.filtered_out, "selected {}", c.selected);
    }
}

// Tags are one string with spaces between them, not a list.
constexpr harness::TestDesc desc_tagged(std::string_view name, std::string_view tags) {
    harness::TestDesc d = desc_named(name);
    d.tags = tags;
    return d;
}

constexpr harness::TestDesc TAG_A = desc_tagged("db::reads", "slow db");
constexpr harness::TestDesc TAG_B = desc_tagged("db::writes", "db");
// Spaces at the ends and a double one in the middle must not matter: both "slow" and "network"
// still have to match.
constexpr harness::TestDesc TAG_C = desc_tagged("net::fetches", " slow  network ");
// Without tags, a test is never picked by --tag and never dropped by --skip-tag.
constexpr harness::TestDesc TAG_D = desc_tagged("plain", "");
const harness::TestDesc* const TAG_REGISTRY[] = {&TAG_A, &TAG_B, &TAG_C, &TAG_D};

QOR_TEST(selection_by_tags_with_names_and_skips, .module = "selection::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::vector<const char*> args;
        std::string selected;
        std::size_t filtered_out;
    };
    // A skip wins over a match: db::reads carries both "db" and "slow", so --tag db with
    // --skip-tag slow leaves just db::writes.
    const std::vector<Case> cases = {
        {{}, "db::reads db::writes net::fetches plain ", 0},
        {{"--tag", "slow"}, "db::reads net::fetches ", 2},
        {{"--tag", "network"}, "net::fetches ", 3},
        // Any of the tags given; a tag matches whole, never a part of one.
        {{"--tag", "slow", "--tag", "db"}, "db::reads db::writes net::fetches ", 1},
        {{"--tag", "slo"}, "", 4},
        {{"--skip-tag", "slow"}, "db::writes plain ", 2},
        {{"--skip-tag", "slow", "--skip-tag", "db"}, "plain ", 3},
        {{"--tag", "db", "--skip-tag", "slow"}, "db::writes ", 3},
        // Names and tags both: a test must pass each.
        {{"db", "--tag", "slow"}, "db::reads ", 3},
        {{"--tag", "network", "--skip", "net"}, "", 4},
        {{"--exact", "plain", "--tag", "db"}, "", 4},
        {{"--exact", "db::reads", "--tag", "db"}, "db::reads ", 3},
    };
    for (const auto& c : cases) {
        const auto selection = select_tests(TAG_REGISTRY, selection_config(options_of(c.args)));
        QOR_CHECK_EQ(planned_names(selection), c.selected);
        QOR_CHECK_EQ(selection.filtered_out, c.filtered_out, "selected {}", c.selected);
    }
}

QOR_TEST(shards_together_select_every_test_exactly_once, .module = "selection::tests",
         .kind = harness::TestKind::Unit) {
    // A default config filters nothing, so all four tests reach the shards.
    const SelectionConfig all;
    // Going up to 5 shards for 4 tests covers the case where some shard gets no test.
    for (std::size_t total = 1; total <= 5; ++total) {
        // A multiset keeps duplicates, so a test given to two shards would raise the count.
        std::multiset<std::string_view> seen;
        for (std::size_t index = 0; index < total; ++index) {
            // Each shard starts from a fresh selection, since apply_shard cuts down the one it is
            // given.
            Selection s = select_tests(SEL_REGISTRY, all);
            apply_shard(s, index, total);
            // Tests left to other shards are added to filtered_out, so the sum stays 4.
            QOR_CHECK_EQ(s.tests.size() + s.filtered_out, 4u);
            for (const auto& p : s.tests) {
                seen.insert(p.desc->name);
            }
        }
        QOR_CHECK_EQ(seen.size(), 4u, "with {} shards", total);
        // Four entries in total and four different names together mean that each test came up
        // exactly once.
        QOR_CHECK_EQ(std::set<std::string_view>(seen.begin(), seen.end()).size(), 4u);
    }
}

QOR_TEST(shuffle_is_a_permutation_fixed_by_its_seed, .module = "selection::tests",
         .kind = harness::TestKind::Unit) {
    const SelectionConfig all;
    const auto shuffled = [&](std::uint64_t seed) {
        Selection s = select_tests(SEL_REGISTRY, all);
        shuffle_tests(s, seed);
        return planned_names(s);
    };
    std::set<std::string> orders;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        // Both calls build their own selection, so equal texts show that the order depends on the
        // seed alone.
        QOR_CHECK_EQ(shuffled(seed), shuffled(seed));
        orders.insert(shuffled(seed));
        auto names = shuffled(seed);
        // This compares lengths of text, not counts of tests: a test lost in the shuffle would
        // make the text shorter than the unshuffled one.
        QOR_CHECK_EQ(names.size(), planned_names(select_tests(SEL_REGISTRY, all)).size());
    }
    // A single seed may well give the original order, so the check asks only that twenty seeds do
    // not all agree.
    QOR_CHECK_MSG(orders.size() > 1, "twenty seeds gave one order: {}", *orders.begin());
}

}  // namespace
