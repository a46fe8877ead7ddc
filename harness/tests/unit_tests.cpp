// Unit tests of the harness, written with the harness: the command line, the
// environment settings, selection, texts, check messages, registration positions,
// the running of tests and the line-oriented reports.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iomanip>  // std::quoted must not capture the debug form of texts and paths
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture.hpp"
#include "execute.hpp"
#include "harness/main.hpp"
#include "harness/test.hpp"
#include "options.hpp"
#include "reporters/json.hpp"
#include "reporters/pretty.hpp"
#include "reporters/terse.hpp"
#include "selection.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace {

using namespace harness::runner;
using harness::TestDesc;

// Checks the harness with its own macros, along the path that a run takes. Arguments are parsed
// into Options, Options and an environment lookup give the settings, a table of descriptors and
// Options give a Selection, and execute runs a Selection while a reporter receives the events.
// Each stage gets hand-made input here, such as a map in place of the environment, so it can be
// tested without the stages before it. Tests that run other tests do so inside a CaptureScope. The
// file ends with the table of tests that main passes to the harness.
std::vector<std::string> argv_of(const std::vector<const char*>& args) {
    std::vector<std::string> out{"prog"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// ---- command line ----------------------------------------------------------------

QOR_TEST(command_line_errors_are_reported_verbatim, .module = "harness::options",
         .kind = harness::TestKind::Unit) {
    // The arguments of one command line, program name included, and the whole message expected for
    // it.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Option names are reported without their dashes and without a value, so --frob=1 is refused
    // as 'frob'. Grouped letters are taken one by one: in -qx the q is known and only x is named.
    // For numbers, the part in brackets tells apart empty text, text that is not decimal and a
    // number too large to hold.
    const std::vector<Case> cases = {
        {argv_of({"--frobnicate"}), "Unrecognized option: 'frobnicate'"},
        {argv_of({"--frob=1"}), "Unrecognized option: 'frob'"},
        {argv_of({"-x"}), "Unrecognized option: 'x'"},
        {argv_of({"-qx"}), "Unrecognized option: 'x'"},
        {argv_of({"--test-threads"}), "Argument to option 'test-threads' missing"},
        {argv_of({"filter", "--skip"}), "Argument to option 'skip' missing"},
        {argv_of({"--exact", "a", "--exact"}), "Option 'exact' given more than once"},
        {argv_of({"-q", "-q"}), "Option 'q' given more than once"},
        {argv_of({"--color", "never", "--color=always"}), "Option 'color' given more than once"},
        {argv_of({"--list=yes"}), "Option 'list' does not take an argument"},
        {argv_of({"--ignored", "--include-ignored"}),
         "the options --include-ignored and --ignored are mutually exclusive"},
        {argv_of({"--test-threads", "0"}), "argument for --test-threads must not be 0"},
        {argv_of({"--test-threads", "abc"}),
         "argument for --test-threads must be a number > 0 (error: not a decimal number: abc)"},
        {argv_of({"--test-threads", "4x"}),
         "argument for --test-threads must be a number > 0 (error: not a decimal number: 4x)"},
        {argv_of({"--test-threads=-1"}),
         "argument for --test-threads must be a number > 0 (error: not a decimal number: -1)"},
        {argv_of({"--test-threads="}),
         "argument for --test-threads must be a number > 0 (error: empty text is not a number)"},
        {argv_of({"--test-threads", "99999999999999999999999"}),
         "argument for --test-threads must be a number > 0 (error: number too large: "
         "99999999999999999999999)"},
        // An option that takes an argument takes the next one, whatever it is.
        {argv_of({"--test-threads", "--list"}),
         "argument for --test-threads must be a number > 0 (error: not a decimal number: --list)"},
        {argv_of({"--color", "red"}),
         "argument for --color must be auto, always, or never (was red)"},
        {argv_of({"--format", "xml"}),
         "argument for --format must be pretty, terse, json or junit (was xml)"},
        {argv_of({"--format", "json"}),
         "the format `json` is only accepted in the experimental mode (--experimental)"},
        {argv_of({"--format=junit"}),
         "the format `junit` is only accepted in the experimental mode (--experimental)"},
        {argv_of({"--fail-fast"}),
         "the option `--fail-fast` is only accepted in the experimental mode (--experimental)"},
        {argv_of({"--shuffle-seed", "3"}),
         "the option `--shuffle-seed` is only accepted in the experimental mode (--experimental)"},
        {argv_of({"--run-in-main-thread"}),
         "the option `--run-in-main-thread` is only accepted in the experimental mode "
         "(--experimental)"},
        {argv_of({"--experimental", "--shuffle-seed", "x"}),
         "argument for --shuffle-seed must be a number (error: not a decimal number: x)"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_command_line(c.args);
        // Success is ruled out first, because error() has a meaning only when parsing failed.
        QOR_CHECK_MSG(!parsed, "{} was accepted", fmt::join(c.args, " "));
        QOR_CHECK_EQ(parsed.error().message, c.message, "for {}", fmt::join(c.args, " "));
    }
}

QOR_TEST(command_line_accepts_interleaved_options_and_filters, .module = "harness::options",
         .kind = harness::TestKind::Unit) {
    // Both spellings of an argument, "--skip x" and "--skip=y", add to the same list, in the order
    // given. Words that are neither options nor their arguments become filters, wherever they
    // stand.
    const auto a = harness::expect(parse_command_line(
        argv_of({"one", "--exact", "--skip", "x", "two", "--skip=y", "--test-threads=3", "-q"})));
    QOR_CHECK(a.filters == (std::vector<std::string>{"one", "two"}));
    QOR_CHECK(a.skip == (std::vector<std::string>{"x", "y"}));
    QOR_CHECK(a.exact);
    // Zero can stand for "not given" here, since the parser refuses --test-threads 0.
    QOR_CHECK_EQ(a.test_threads.value_or(0), 3u);
    QOR_CHECK(a.format == find_format("terse"));

    // "--" ends the options; a lone "-" is a filter; the taken argument may look like one.
    const auto b = harness::expect(
        parse_command_line(argv_of({"--skip", "--exact", "-", "--", "--list", "-q"})));
    // --skip has taken "--exact" as its argument, so the exact flag checked below stays off. For
    // the same reason the --list and -q after "--" are filters, and the format remains pretty.
    QOR_CHECK(b.skip == (std::vector<std::string>{"--exact"}));
    QOR_CHECK(b.filters == (std::vector<std::string>{"-", "--list", "-q"}));
    QOR_CHECK(!b.exact && !b.list);
    QOR_CHECK(b.format == find_format("pretty"));

    // --format wins over -q; both spellings of no-capture may be given together.
    const auto c = harness::expect(
        parse_command_line(argv_of({"-q", "--format", "pretty", "--nocapture", "--no-capture"})));
    QOR_CHECK(c.format == find_format("pretty"));
    QOR_CHECK(c.no_capture);

    // The json format, the seed and --fail-fast are each refused without --experimental in the
    // table above; with it they are accepted together.
    const auto d = harness::expect(parse_command_line(
        argv_of({"--experimental", "--format=json", "--shuffle-seed", "42", "--fail-fast"})));
    QOR_CHECK(d.format == find_format("json"));
    QOR_CHECK_EQ(d.shuffle_seed.value_or(0), 42u);
    QOR_CHECK(d.fail_fast);
}

QOR_TEST(help_comes_before_any_validation, .module = "harness::options",
         .kind = harness::TestKind::Unit) {
    // A thread count of 0 is an error by itself, yet this parse succeeds, so help has to be
    // settled before values are judged. The h is also found inside the group -qh.
    const auto grouped = harness::expect(parse_command_line(argv_of({"-qh", "--test-threads=0"})));
    QOR_CHECK(grouped.help);
    // There is not even a program name to read here, so the parser must not touch the first
    // element unchecked; "..." takes its place.
    const auto empty = harness::expect(parse_command_line({}));
    QOR_CHECK_EQ(empty.program, "...");
    const std::string help = help_text("prog");
    QOR_CHECK_MSG(help.starts_with("Usage: prog [OPTIONS] [FILTERS...]\n"), "help: {}", help);
    // A sample of the options, each looked for as the help prints it, with its short form or the
    // name of its argument.
    for (const char* option : {"--include-ignored", "--logfile PATH", "--test-threads n_threads",
                               "-q, --quiet", "-h, --help", "--show-output", "--experimental"}) {
        QOR_CHECK_MSG(help.find(option) != std::string::npos, "{} missing from help", option);
    }
}

// ---- settings from the environment -------------------------------------------------

EnvLookup env_of(std::map<std::string, std::string> values) {
    // The lambda owns the map, moved into it, so the lookup stays valid after env_of has returned.
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map's keys are strings and its default comparison accepts nothing else, so the view
        // is copied into a string for the search.
        const auto it = values.find(std::string(name));
        // An unset variable gives nullopt and a variable set to empty text gives an empty string.
        // The settings treat the two differently, as with QOR_TEST_NOCAPTURE.
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

// Arguments that do not parse raise a failure here, so a mistake in a test's own arguments shows
// up before the settings or the selection are checked.
Options options_of(const std::vector<const char*>& args) {
    return harness::expect(parse_command_line(argv_of(args)));
}

QOR_TEST(thread_count_comes_from_option_then_variable_then_processors,
         .module = "harness::settings", .kind = harness::TestKind::Unit) {
    struct Case {
        std::vector<const char*> args;
        std::map<std::string, std::string> env;
        // The processor count handed to resolve_settings, so that the result does not depend on
        // the machine. Zero stands for a count that could not be found.
        std::size_t processors;
        std::size_t threads;
    };
    // The option wins, then the variable, then the processors. With the option given, even "junk"
    // in the variable is no error, so it is not judged at all. Zero processors still give one
    // thread, and running in the main thread gives one whatever the count of 8 says.
    const Case cases[] = {
        {{"--test-threads", "2"}, {{"QOR_TEST_THREADS", "5"}}, 8, 2},
        {{"--test-threads", "2"}, {{"QOR_TEST_THREADS", "junk"}}, 8, 2},
        {{}, {{"QOR_TEST_THREADS", "5"}}, 8, 5},
        {{}, {}, 8, 8},
        {{}, {}, 0, 1},
        {{"--experimental", "--run-in-main-thread"}, {}, 8, 1},
    };
    for (const auto& c : cases) {
        const auto settings =
            harness::expect(resolve_settings(options_of(c.args), env_of(c.env), c.processors, 0));
        QOR_CHECK_EQ(settings.threads, c.threads);
    }
}

QOR_TEST(invalid_variables_stop_the_run_with_a_message, .module = "harness::settings",
         .kind = harness::TestKind::Unit) {
    // The variables are set as listed and the others are absent, so a message can come only from
    // what the case shows.
    struct Case {
        std::vector<const char*> args;
        std::map<std::string, std::string> env;
        std::string message;
    };
    // An empty value counts as set and is refused, unlike a missing variable. In "9,3" the
    // critical time of 3 is below the warning time of 9. Shard indexes start at 0, so with a total
    // of 2 the index 2 is already out of range. The shard cases set BAZEL_TEST, without which
    // those variables are not read.
    const std::vector<Case> cases = {
        {{},
         {{"QOR_TEST_THREADS", "0"}},
         "QOR_TEST_THREADS is set to `0`; it should be a positive integer"},
        {{},
         {{"QOR_TEST_THREADS", "four"}},
         "QOR_TEST_THREADS is set to `four`; it should be a positive integer"},
        {{},
         {{"QOR_TEST_THREADS", ""}},
         "QOR_TEST_THREADS is set to ``; it should be a positive integer"},
        {{},
         {{"QOR_TEST_THREADS", "4x"}},
         "QOR_TEST_THREADS is set to `4x`; it should be a positive integer"},
        {{},
         {{"QOR_TEST_SHUFFLE", "1"}},
         "the variable QOR_TEST_SHUFFLE is only accepted in the experimental mode "
         "(--experimental)"},
        {{"--experimental"},
         {{"QOR_TEST_SHUFFLE_SEED", "x"}},
         "QOR_TEST_SHUFFLE_SEED is set to `x`; it should be a number"},
        {{"--experimental"},
         {{"QOR_TEST_TIME_UNIT", "100"}},
         "QOR_TEST_TIME_UNIT is set to `100`; it should be `warn_ms,critical_ms` (no comma)"},
        {{"--experimental"},
         {{"QOR_TEST_TIME_DOCTEST", "9,3"}},
         "QOR_TEST_TIME_DOCTEST is set to `9,3`; it should be `warn_ms,critical_ms` (the critical "
         "time is below the warning time)"},
        {{},
         {{"BAZEL_TEST", "1"}, {"TEST_TOTAL_SHARDS", "2"}},
         "TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not"},
        {{},
         {{"BAZEL_TEST", "1"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not"},
        {{},
         {{"BAZEL_TEST", "1"}, {"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is set to `0`; it should be a positive integer"},
        {{},
         {{"BAZEL_TEST", "1"}, {"TEST_TOTAL_SHARDS", "2x"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is set to `2x`; it should be a positive integer"},
        {{},
         {{"BAZEL_TEST", "1"}, {"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "2"}},
         "TEST_SHARD_INDEX is set to `2`; it should be a number below TEST_TOTAL_SHARDS (2)"},
    };
    for (const auto& c : cases) {
        // The result is kept as it is instead of going through expect, because here the error is
        // what the test wants. The arguments do go through expect, inside options_of, and have to
        // be valid.
        const auto settings = resolve_settings(options_of(c.args), env_of(c.env), 4, 0);
        QOR_CHECK_MSG(!settings, "accepted: {}", c.message);
        QOR_CHECK_EQ(settings.error().message, c.message);
    }
}

QOR_TEST(capture_shuffle_and_thresholds_follow_options_and_variables, .module = "harness::settings",
         .kind = harness::TestKind::Unit) {
    // Fixes the processors at 4 and the seed offered for shuffling at 77, so a 77 in a result
    // shows that no seed was given by the user.
    const auto resolve = [](const std::vector<const char*>& args,
                            std::map<std::string, std::string> env) {
        return harness::expect(resolve_settings(options_of(args), env_of(std::move(env)), 4, 77));
    };
    // Capture is on by default. Of the values tried for the variable only "0" leaves it on: "1"
    // turns it off and so does the empty text.
    QOR_CHECK(resolve({}, {}).capture);
    QOR_CHECK(resolve({}, {{"QOR_TEST_NOCAPTURE", "0"}}).capture);
    QOR_CHECK(!resolve({}, {{"QOR_TEST_NOCAPTURE", "1"}}).capture);
    QOR_CHECK(!resolve({}, {{"QOR_TEST_NOCAPTURE", ""}}).capture);
    QOR_CHECK(!resolve({"--nocapture"}, {}).capture);

    QOR_CHECK(!resolve({}, {}).shuffle_seed.has_value());
    // Shuffling without a seed takes the offered one, whether the option or the variable asks for
    // it.
    QOR_CHECK_EQ(resolve({"--experimental", "--shuffle"}, {}).shuffle_seed,
                 std::optional<std::uint64_t>(77));
    QOR_CHECK_EQ(resolve({"--experimental"}, {{"QOR_TEST_SHUFFLE", "1"}}).shuffle_seed,
                 std::optional<std::uint64_t>(77));
    // Zero means no shuffling, just as if the variable were not set.
    QOR_CHECK(!resolve({"--experimental"}, {{"QOR_TEST_SHUFFLE", "0"}}).shuffle_seed.has_value());
    // The option's 5 wins over the variable's 6.
    QOR_CHECK_EQ(
        resolve({"--experimental", "--shuffle-seed", "5"}, {{"QOR_TEST_SHUFFLE_SEED", "6"}})
            .shuffle_seed,
        std::optional<std::uint64_t>(5));
    // A seed alone is enough: nothing else asks for shuffling here, yet the order is shuffled with
    // 6.
    QOR_CHECK_EQ(resolve({"--experimental"}, {{"QOR_TEST_SHUFFLE_SEED", "6"}}).shuffle_seed,
                 std::optional<std::uint64_t>(6));

    // The first number is the warning time and the second the critical time, both in milliseconds.
    // The variable's last word names the kind of test they apply to.
    const auto timed = resolve({"--experimental"}, {{"QOR_TEST_TIME_INTEGRATION", "20,30"}});
    const auto& t = timed.thresholds.for_kind(harness::TestKind::Integration);
    QOR_CHECK_EQ(t.warn.count(), 20);
    QOR_CHECK_EQ(t.critical.count(), 30);

    // The sharding variables and the XML report act only under the build system that
    // sets them; elsewhere, even invalid, they change nothing.
    const std::map<std::string, std::string> shard_vars = {{"TEST_TOTAL_SHARDS", "3"},
                                                           {"TEST_SHARD_INDEX", "2"},
                                                           {"TEST_SHARD_STATUS_FILE", "/tmp/s"},
                                                           {"XML_OUTPUT_FILE", "/tmp/x.xml"}};
    // A copy, because the loop further down needs the variables again without BAZEL_TEST.
    auto under_bazel = shard_vars;
    under_bazel["BAZEL_TEST"] = "1";
    const auto sharded = resolve({}, under_bazel);
    QOR_CHECK(sharded.shard.has_value());
    QOR_CHECK_EQ(sharded.shard->index, 2u);
    QOR_CHECK_EQ(sharded.shard->total, 3u);
    QOR_CHECK_EQ(sharded.shard->status_file, std::optional<std::string>("/tmp/s"));
    QOR_CHECK_EQ(sharded.xml_output_file, std::optional<std::string>("/tmp/x.xml"));
    // Only "1" switches the variables on. The empty entry stands for BAZEL_TEST not being set at
    // all, which is why it is not put into the map below.
    for (const char* bazel_test : {"", "0", "true"}) {
        auto elsewhere = shard_vars;
        // Under the build system this total would be an error, so that resolving still succeeds
        // shows that the value is not even parsed.
        elsewhere["TEST_TOTAL_SHARDS"] = "junk";
        if (*bazel_test != '\0') {
            elsewhere["BAZEL_TEST"] = bazel_test;
        }
        const auto plain = resolve({}, elsewhere);
        QOR_CHECK_MSG(!plain.shard.has_value(), "sharded with BAZEL_TEST={}", bazel_test);
        QOR_CHECK_MSG(!plain.xml_output_file.has_value(), "XML with BAZEL_TEST={}", bazel_test);
    }
}

// ---- selection ---------------------------------------------------------------------

void nothing() {}

// A descriptor for tests that only select. The fields not set here keep their defaults, and `run`
// does nothing. It is constexpr so that the descriptors below are constants with addresses that
// last for the whole program.
constexpr harness::TestDesc desc_named(std::string_view name, bool ignore = false,
                                       harness::ExpectFailure expect = harness::ExpectFailure::No) {
    harness::TestDesc d{};
    d.name = name;
    d.ignore = ignore;
    d.expect_failure = expect;
    d.run = &nothing;
    return d;
}

// The four names are chosen to tell the rules apart. "alpha" is part of mod::alpha and of
// other::alphabet but is the whole name of neither, "mod" covers two tests, one test is marked
// ignored and one expects a failure.
constexpr harness::TestDesc SEL_A = desc_named("mod::alpha");
constexpr harness::TestDesc SEL_B = desc_named("mod::beta", true);
constexpr harness::TestDesc SEL_C = desc_named("other::alphabet");
constexpr harness::TestDesc SEL_D = desc_named("other::delta", false, harness::ExpectFailure::Yes);
// The selection keeps this order, so the expected texts below follow it.
const harness::TestDesc* const SEL_REGISTRY[] = {&SEL_A, &SEL_B, &SEL_C, &SEL_D};

// Writes a plan as one line for comparison. A space follows each name, the last one too, so the
// expected texts end in a space and an empty plan gives empty text. "(i)" marks a test that is
// reported but not run.
std::string planned_names(const Selection& s) {
    std::string out;
    for (const auto& p : s.tests) {
        out += fmt::format("{}{}{} ", p.desc->name, p.run ? "" : "(i)", "");
    }
    return out;
}

QOR_TEST(selection_by_filters_skip_and_ignore_flags, .module = "harness::selection",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::vector<const char*> args;
        std::string selected;  // in order; "(i)": reported as ignored without running
        std::size_t filtered_out;
    };
    // Filters add up: with "alpha" and "delta" a test stays if either matches, so three stay and
    // one goes. --ignored keeps only the ignored test and runs it, so "(i)" is missing there.
    // --bench alone filters nothing out but runs none of the tests, and with --test they run
    // again. In each case the names kept and the number filtered out make four.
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
        const auto selection = select_tests(SEL_REGISTRY, options_of(c.args));
        QOR_CHECK_EQ(planned_names(selection), c.selected);
        QOR_CHECK_EQ(selection.filtered_out, c.filtered_out, "selected {}", c.selected);
    }
}

// Splits the same four tests into one to five shards and gathers what the shards of each split
// hold. Five shards are more than there are tests, so at least one of them is empty, which has to
// work too.
QOR_TEST(shards_together_select_every_test_exactly_once, .module = "harness::selection",
         .kind = harness::TestKind::Unit) {
    const Options all = options_of({});
    for (std::size_t total = 1; total <= 5; ++total) {
        // A multiset keeps duplicates, so a test that two shards both took is counted twice.
        std::multiset<std::string_view> seen;
        for (std::size_t index = 0; index < total; ++index) {
            // Selected anew for each shard, because apply_shard removes tests from the selection
            // it is given.
            Selection s = select_tests(SEL_REGISTRY, all);
            apply_shard(s, Shard{index, total, std::nullopt});
            // The tests that belong to other shards are added to filtered_out, so the two numbers
            // still make four.
            QOR_CHECK_EQ(s.tests.size() + s.filtered_out, 4u);
            for (const auto& p : s.tests) {
                seen.insert(p.desc->name);
            }
        }
        QOR_CHECK_EQ(seen.size(), 4u, "with {} shards", total);
        // Four entries above and four different names here: together they show that no test is
        // missing and none is in two shards.
        QOR_CHECK_EQ(std::set<std::string_view>(seen.begin(), seen.end()).size(), 4u);
    }
}

// Compares orders as text. The same seed must give the same order twice, and twenty seeds must
// give more than one order.
QOR_TEST(shuffle_is_a_permutation_fixed_by_its_seed, .module = "harness::selection",
         .kind = harness::TestKind::Unit) {
    const Options all = options_of({});
    // Starts from the unshuffled selection on each call, because shuffle_tests works in place and
    // a second shuffle of the same selection would begin from another order.
    const auto shuffled = [&](std::uint64_t seed) {
        Selection s = select_tests(SEL_REGISTRY, all);
        shuffle_tests(s, seed);
        return planned_names(s);
    };
    // Collects the different orders. Four tests have 24 possible ones.
    std::set<std::string> orders;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        QOR_CHECK_EQ(shuffled(seed), shuffled(seed));
        orders.insert(shuffled(seed));
        auto names = shuffled(seed);
        // The joined names keep their total length, as a reordering must: a test dropped without a
        // replacement would shorten the text.
        QOR_CHECK_EQ(names.size(), planned_names(select_tests(SEL_REGISTRY, all)).size());
    }
    // Two seeds may well give the same order, so only more than one order in all is asked for.
    QOR_CHECK_MSG(orders.size() > 1, "twenty seeds gave one order: {}", *orders.begin());
}

// ---- texts and check messages --------------------------------------------------------

QOR_TEST(debug_forms_of_texts_and_errors, .module = "harness::text",
         .kind = harness::TestKind::Unit) {
    // The length is given for the text with a NUL inside, since a string built from the bare
    // literal would stop at the NUL and lose the x. Quotes and backslashes get a backslash, so the
    // quoted text can be read back without doubt.
    const std::pair<std::string, std::string> quotes[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
        {"\xE2\x80\x94 caf\xC3\xA9", "\"\xE2\x80\x94 caf\xC3\xA9\""},
    };
    for (const auto& [text, expected] : quotes) {
        QOR_CHECK_EQ(harness::quoted(text), expected);
    }
    QOR_CHECK_EQ(harness::debug_form(std::filesystem::path("/a b")), "\"/a b\"");
    // The value inside an optional is printed in its own debug form, hence the inner quotes.
    QOR_CHECK_EQ(harness::debug_form(std::optional<std::string>("v")), "Some(\"v\")");
    QOR_CHECK_EQ(harness::debug_form(std::optional<int>()), "None");
    QOR_CHECK_EQ(harness::debug_form(false), "false");
    QOR_CHECK_EQ(harness::debug_form(-3), "-3");
    // Containers and pairs need no formatter of their own.
    QOR_CHECK_EQ(harness::debug_form(std::vector<std::string>{"a", "b\n"}), "[\"a\", \"b\\n\"]");
    QOR_CHECK_EQ(harness::debug_form(std::vector<int>{}), "[]");
    // A map is a sequence of pairs for this purpose, printed in the order of its keys.
    QOR_CHECK_EQ(harness::debug_form(std::map<std::string, int>{{"x", 1}, {"y", 2}}),
                 "[(\"x\", 1), (\"y\", 2)]");
    QOR_CHECK_EQ(harness::debug_form(std::pair<int, std::optional<int>>{1, std::nullopt}),
                 "(1, None)");
    QOR_CHECK_EQ(harness::Error::from_errno(2, "open \"/x/y\"").debug(),
                 "NotFound (os error 2): open \"/x/y\": No such file or directory");
    // 2 and 13 are Linux's numbers for a missing file and for denied permission; each also selects
    // the kind named at the start of the text. An error made with Error::of has no number, so that
    // part is absent below.
    QOR_CHECK_EQ(harness::Error::from_errno(13, "").debug(),
                 "PermissionDenied (os error 13): Permission denied");
    QOR_CHECK_EQ(
        harness::Error::of(harness::ErrorKind::Other, "too many temporary files exist").debug(),
        "Other: too many temporary files exist");
}

// The message of the failure that `body` raises.
template <class Body>
std::string failure_of(Body body) {
    // Only a harness::Failure is caught. An exception of another type passes through and fails the
    // calling test with its own report.
    try {
        body();
    } catch (const harness::Failure& failure) {
        return failure.message();
    }
    // Reached when the body returned normally. It stands outside the try block, so the failure it
    // raises is not caught above and taken for the body's.
    harness::fail("the check did not fail");
}

QOR_TEST(check_failures_carry_the_standard_messages, .module = "harness::text",
         .kind = harness::TestKind::Unit) {
    // Holds a line break, so that the message shows the operand escaped and kept on one line.
    const std::string got = "x\ny";
    // The inner check fails and is caught by failure_of; the outer check compares its message.
    // Lines that start with "left:" and "right:" are aligned at the colon, so the spaces are part
    // of the text.
    QOR_CHECK_EQ(failure_of([&] { QOR_CHECK_EQ(got, "z"); }),
                 "assertion `left == right` failed\n  left: \"x\\ny\"\n right: \"z\"");
    QOR_CHECK_EQ(failure_of([&] { QOR_CHECK_NE(3, 3u, "same {}", "numbers"); }),
                 "assertion `left != right` failed: same numbers\n  left: 3\n right: 3");
    // Without a message of its own a plain check shows its expression as it is written in the
    // source.
    QOR_CHECK_EQ(failure_of([&] { QOR_CHECK(got.empty()); }), "assertion failed: got.empty()");
    QOR_CHECK_EQ(failure_of([&] { QOR_CHECK_MSG(false, "got: {}", 5); }), "got: 5");
    const harness::Expected<int> missing =
        harness::Error::of(harness::ErrorKind::Other, "no such row");
    // expect returns the value, which the lambda has no use for; the cast to void says so.
    QOR_CHECK_EQ(failure_of([&] { (void)harness::expect(missing); }),
                 "required step failed: Other: no such row");
    QOR_CHECK_EQ(failure_of([&] { (void)harness::expect(missing, "row must exist"); }),
                 "row must exist: Other: no such row");
    // An empty optional has no error to show, so the message is a fixed text.
    QOR_CHECK_EQ(failure_of([&] { (void)harness::expect(std::optional<int>()); }),
                 "required value is absent");
    QOR_CHECK_EQ(harness::expect(harness::Expected<int>(4)), 4);
}

QOR_TEST(xml_escaping_keeps_documents_well_formed, .module = "harness::text",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string text;
        // Selects the rules for attribute values, where quotes, newlines and tabs are escaped as
        // well.
        bool attribute;
        std::string escaped;
    };
    // The first two cases give one input under both settings: only the treatment of the quotes
    // differs. Bytes that are not UTF-8 are replaced one for one in the bad, overlong and
    // surrogate cases, so the two bytes C0 AF give two U+FFFD, while the valid four-byte character
    // at the end is kept.
    const Case cases[] = {
        {"a<b>&\"c\"", false, "a&lt;b&gt;&amp;\"c\""},
        {"a<b>&\"c\"", true, "a&lt;b&gt;&amp;&quot;c&quot;"},
        {"l1\nl2\tx\r", false, "l1\nl2\tx&#13;"},
        {"l1\nl2\t", true, "l1&#10;l2&#9;"},
        {"bell\x07 esc\x1b", false, "bell\xEF\xBF\xBD esc\xEF\xBF\xBD"},
        {std::string("nul\0", 4), false, "nul\xEF\xBF\xBD"},
        {"bad \xff\xfe end", false, "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"overlong \xC0\xAF", false, "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", false, "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xE2\x80", false, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"nonchar \xEF\xBF\xBE", false, "nonchar \xEF\xBF\xBD"},
        {"dash \xE2\x80\x94 \xF0\x9F\x98\x80", false, "dash \xE2\x80\x94 \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        QOR_CHECK_EQ(xml_escape(c.text, c.attribute), c.escaped);
    }
}

// ---- registration ------------------------------------------------------------------

// The recorded position must point at the name in the source (read from the
// repository root, the tests' working directory).
QOR_TEST(registered_position_points_at_the_test_name, .module = "harness::registration",
         .kind = harness::TestKind::Unit) {
    // QOR_TEST defines a descriptor named after the test with _test added, so the test can look at
    // its own registration.
    const auto& desc = registered_position_points_at_the_test_name_test;
    const auto& pos = desc.position;
    // The full name is the module and the test's name joined by "::".
    QOR_CHECK_EQ(desc.name, "harness::registration::registered_position_points_at_the_test_name");
    QOR_CHECK_EQ(pos.start_line, pos.end_line);
    std::ifstream source{std::string(pos.file)};
    // The recorded file name is opened as it stands, so a wrong working directory shows up here
    // and not as a confusing mismatch further down.
    QOR_CHECK_MSG(source.good(), "cannot open {} from the working directory", pos.file);
    std::string line;
    // Lines count from 1: after start_line reads, `line` holds the recorded line.
    for (unsigned i = 0; i < pos.start_line; ++i) {
        std::getline(source, line);
    }
    const std::string_view bare = "registered_position_points_at_the_test_name";
    // end_col is the column just after the name, so the difference is the name's length.
    QOR_CHECK_EQ(pos.end_col - pos.start_col, bare.size());
    // Columns count from 1 and substr from 0. "QOR_TEST(" takes nine characters, so the name is at
    // column 10 and is read from offset 9.
    QOR_CHECK_EQ(line.substr(pos.start_col - 1, bare.size()), bare, "line {}: {}", pos.start_line,
                 line);
}

// ---- running -----------------------------------------------------------------------

// Keeps every event as a line, for comparison of whole sequences.
class RecordingReporter final : public Reporter {
  public:
    // One line for each event, in the order received, so that whole runs can be compared as text.
    std::vector<std::string> events;
    // The last outcome of each test by its full name. The outcomes are copies, but their `desc`
    // still points to the descriptor, which has to live longer.
    std::map<std::string, TestOutcome> outcomes;
    // Called on each timeout event when set; left empty, the event is only recorded.
    std::function<void(const TestDesc&)> on_timeout;

    void run_started(const RunStart& start) override {
        events.push_back(fmt::format("run {} on {}", start.test_count, start.concurrency));
    }
    void test_started(const TestDesc& test) override {
        events.push_back(fmt::format("start {}", test.name));
    }
    void test_timeout(const TestDesc& test) override {
        // Recorded before the callback runs. The callback may let the waiting test go on and
        // finish, and its result should come later in the list than the warning.
        events.push_back(fmt::format("timeout {}", test.name));
        if (on_timeout) {
            on_timeout(test);
        }
    }
    void test_finished(const TestOutcome& outcome) override {
        // Indexed by the numeric value of the result, so the words must keep the order of
        // TestResult's values, beginning with Ok at 0.
        static constexpr const char* WORDS[] = {"ok", "failed", "ignored", "time-failed"};
        events.push_back(
            fmt::format("{} {}", WORDS[static_cast<int>(outcome.result)], outcome.desc->name));
        outcomes[std::string(outcome.desc->name)] = outcome;
    }
    void run_finished(const RunSummary& s) override {
        // The numbers are passed, failed, ignored and filtered out: "done 1/3/0/0" is one pass and
        // three failures.
        events.push_back(
            fmt::format("done {}/{}/{}/{}", s.passed, s.failed, s.ignored, s.filtered_out));
    }
};

// Builds a plan without going through selection. It keeps pointers, so the descriptors must
// outlive the run; an ignored test is planned but marked as not to be run.
Selection plan_of(std::initializer_list<const harness::TestDesc*> tests) {
    Selection s;
    for (const auto* t : tests) {
        s.tests.push_back({t, !t->ignore});
    }
    return s;
}

// The CaptureScope covers the call to execute and ends when the function returns, so the caller's
// checks run after it. The reporter comes back by value with its events and outcomes.
RecordingReporter run_plan(const Selection& plan, RunConfig config) {
    RecordingReporter reporter;
    const CaptureScope capture;
    execute(plan, config, reporter, [] { return false; });
    return reporter;
}

// Writes to two streams in turn. If their texts were captured apart and joined later, the lines
// would not alternate as the test expects.
void prints_a() {
    for (int i = 0; i < 200; ++i) {
        std::cout << "A" << i << '\n';
        std::cerr << "a" << i << '\n';
    }
}
// The counterpart that runs beside prints_a, with std::clog as its second stream and other
// letters, so a line in the wrong test's output can be told.
void prints_b() {
    for (int i = 0; i < 200; ++i) {
        std::cout << "B" << i << '\n';
        std::clog << "b" << i << '\n';
    }
}
// The sum is written out so that the report shows the value 2 on the left, not the expression.
void fails_check() {
    QOR_CHECK_EQ(1 + 1, 3);
}
// An int is no std::exception and has no text to show, so this leads to "unknown exception".
void throws_int() {
    throw 1;
}
void throws_logic() {
    throw std::logic_error("broken invariant");
}
void fails_with_text() {
    harness::fail("disk is full");
}
void prints_inside() {
    std::cout << "inside";
}
// Prints the name that the system has for the thread, which shows what the runner called it. Linux
// names take at most 16 bytes with the terminator, so the buffer is large enough.
void prints_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::cout << name;
}

// A descriptor for tests that are run. The name and the expected message are kept as views, so
// they must refer to text that lasts, such as literals.
constexpr harness::TestDesc desc_of(std::string_view name, void (*run)(),
                                    harness::ExpectFailure expect = harness::ExpectFailure::No,
                                    std::string_view expected_message = {}) {
    harness::TestDesc d{};
    d.name = name;
    // A made-up position, the same for each descriptor from here. Reports of exceptions that carry
    // no position of their own show it as ":7:3:", which the tests look for.
    d.position = {"harness/tests/unit_tests.cpp", 7, 3, 7, 10};
    d.expect_failure = expect;
    d.expected_message = expected_message;
    d.run = run;
    return d;
}

constexpr auto RUN_A = desc_of("run::a", &prints_a);
constexpr auto RUN_B = desc_of("run::b", &prints_b);
constexpr auto RUN_FAIL = desc_of("run::fail", &fails_check);
constexpr auto RUN_INT = desc_of("run::int", &throws_int);
constexpr auto RUN_LOGIC = desc_of("run::logic", &throws_logic);
constexpr auto RUN_OK = desc_of("run::ok", &nothing);
// The name is longer than a thread name may be, to show how the runner shortens it.
constexpr auto RUN_NAME = desc_of("run::a_rather_long_test_name", &prints_thread_name);
constexpr auto RUN_PRINTS = desc_of("run::prints", &prints_inside);

// Two printing tests can run at the same time on two threads. Each output must hold its own 400
// lines in order, without a line of the other test.
QOR_TEST(each_test_captures_only_its_own_thread_output, .module = "harness::execute",
         .kind = harness::TestKind::Unit) {
    RunConfig config;
    config.threads = 2;
    const auto r = run_plan(plan_of({&RUN_A, &RUN_B, &RUN_NAME}), config);
    std::string expected_a;
    std::string expected_b;
    for (int i = 0; i < 200; ++i) {
        // Index 0 gives "A0", then "a0", each on its own line: the order in which the test wrote
        // to its two streams.
        expected_a += fmt::format("A{0}\na{0}\n", i);
        expected_b += fmt::format("B{0}\nb{0}\n", i);
    }
    QOR_CHECK_EQ(r.outcomes.at("run::a").output, expected_a);
    QOR_CHECK_EQ(r.outcomes.at("run::b").output, expected_b);
    // The OS keeps 15 bytes of a thread name.
    QOR_CHECK_EQ(r.outcomes.at("run::a_rather_long_test_name").output, "run::a_rather_l");
}

// A test run on the calling thread (--run-in-main-thread, or a run inside a test)
// hands the thread's capture back: later output must not go into the buffer of a
// test that has finished, which no longer exists.
QOR_TEST(a_test_on_the_calling_thread_gives_its_capture_back, .module = "harness::execute",
         .kind = harness::TestKind::Unit) {
    RunConfig config;
    config.in_main_thread = true;
    std::string outer;
    // Installs `outer` as this thread's capture and keeps the pointer that was in force before,
    // which belongs to the run of this test.
    std::string* const own = set_thread_capture(&outer);
    // One test passes and one fails, so the capture has to be given back on both ways out of a
    // test.
    const auto r = run_plan(plan_of({&RUN_PRINTS, &RUN_FAIL}), config);
    // Reads the pointer that the run left behind and restores this test's own in one step. That
    // comes before the checks, so a failure report goes to the right buffer and not into the local
    // string.
    std::string* const after_run = set_thread_capture(own);
    QOR_CHECK_MSG(after_run == &outer, "the thread's capture was not given back");
    QOR_CHECK_EQ(r.outcomes.at("run::prints").output, "inside");
    // What the two tests printed went into their outcomes, and nothing reached the buffer that was
    // in force around the run.
    QOR_CHECK_EQ(outer, "");
}

// Runs a failed check, a thrown int, a thrown std::logic_error and a passing test together, and
// compares how each failure is reported.
QOR_TEST(any_exception_fails_only_its_test_with_a_report, .module = "harness::execute",
         .kind = harness::TestKind::Unit) {
    RunConfig config;
    config.threads = 3;
    const auto r = run_plan(plan_of({&RUN_FAIL, &RUN_INT, &RUN_LOGIC, &RUN_OK}), config);
    // The passing test still counts as passed, and the run goes on to its end after three
    // failures.
    QOR_CHECK_EQ(r.events.back(), "done 1/3/0/0");
    // Stops at the bracket, since what stands inside it is not known beforehand.
    const auto report_head = [](std::string_view name) {
        return fmt::format("\nthread '{}' (", name);
    };
    const auto& fail = r.outcomes.at("run::fail").output;
    QOR_CHECK_MSG(fail.starts_with(report_head("run::fail")), "output: {}", fail);
    // A failed check is reported where the check stands, not at the descriptor's 7:3. The line
    // number is left out of the comparison, so edits above the check do not break this test.
    QOR_CHECK_MSG(fail.find(") failed at harness/tests/unit_tests.cpp:") != std::string::npos &&
                      fail.ends_with(":\nassertion `left == right` failed\n  left: 2\n right: 3\n"),
                  "output: {}", fail);
    // Exceptions other than check failures are reported at the test's own position.
    QOR_CHECK_MSG(
        r.outcomes.at("run::int")
            .output.ends_with(") failed at harness/tests/unit_tests.cpp:7:3:\nunknown exception\n"),
        "output: {}", r.outcomes.at("run::int").output);
    QOR_CHECK_MSG(r.outcomes.at("run::logic").output.ends_with(":7:3:\nbroken invariant\n"),
                  "output: {}", r.outcomes.at("run::logic").output);
    QOR_CHECK_EQ(r.outcomes.at("run::ok").output, "");
}

// Covers the four ways an expected failure can go: none came, one came, one came with the right
// text and one came with the wrong text.
QOR_TEST(expected_failures_pass_only_when_they_fail_as_told, .module = "harness::execute",
         .kind = harness::TestKind::Unit) {
    using harness::ExpectFailure;
    static constexpr auto ok_but_expected = desc_of("x::returns", &nothing, ExpectFailure::Yes);
    static constexpr auto fails_as_expected =
        desc_of("x::fails", &fails_with_text, ExpectFailure::Yes);
    // The body fails with "disk is full". The expected text is only a part of that, which is
    // enough.
    static constexpr auto right_text =
        desc_of("x::right_text", &fails_with_text, ExpectFailure::YesWithMessage, "is full");
    static constexpr auto wrong_text =
        desc_of("x::wrong_text", &fails_with_text, ExpectFailure::YesWithMessage, "is empty");
    RunConfig config;
    config.threads = 1;
    const auto r =
        run_plan(plan_of({&ok_but_expected, &fails_as_expected, &right_text, &wrong_text}), config);
    QOR_CHECK(r.outcomes.at("x::returns").result == TestResult::Failed);
    // The test itself raised nothing, so the runner has to explain why it counts as failed.
    QOR_CHECK_MSG(
        r.outcomes.at("x::returns").output.find("did not fail as expected") != std::string::npos,
        "output: {}", r.outcomes.at("x::returns").output);
    QOR_CHECK(r.outcomes.at("x::fails").result == TestResult::Ok);
    QOR_CHECK(r.outcomes.at("x::right_text").result == TestResult::Ok);
    QOR_CHECK(r.outcomes.at("x::wrong_text").result == TestResult::Failed);
    // The report quotes the text that was expected, so a reader can compare it with the real
    // message.
    QOR_CHECK_MSG(r.outcomes.at("x::wrong_text").output.find("\"is empty\"") != std::string::npos,
                  "output: {}", r.outcomes.at("x::wrong_text").output);
}

QOR_TEST(one_thread_reports_each_start_before_its_result, .module = "harness::execute",
         .kind = harness::TestKind::Unit) {
    // Its body would fail if it ran, so the result "ignored" shows that it was not called. The
    // lambda is called at once because the descriptor is a constant and desc_of has no parameter
    // for the flag.
    static constexpr auto ignored = [] {
        auto d = desc_of("run::ignored", &fails_check);
        d.ignore = true;
        return d;
    }();
    RunConfig config;
    config.threads = 1;
    const auto r = run_plan(plan_of({&RUN_OK, &ignored, &RUN_FAIL}), config);
    // An ignored test has a start event as well. The last line counts one passed, one failed and
    // one ignored.
    const std::vector<std::string> expected = {
        "run 3 on 1",           "start run::ok",   "ok run::ok",       "start run::ignored",
        "ignored run::ignored", "start run::fail", "failed run::fail", "done 1/1/1/0",
    };
    // Joined into one line each, so a mismatch shows both whole sequences.
    QOR_CHECK_EQ(fmt::format("{}", fmt::join(r.events, " | ")),
                 fmt::format("{}", fmt::join(expected, " | ")));

    // Fail-fast starts nothing after the first failure; the same on the main thread.
    config.fail_fast = true;
    config.in_main_thread = true;
    const auto fast = run_plan(plan_of({&RUN_FAIL, &RUN_OK}), config);
    // The second test was not started, and it is counted neither as ignored nor as filtered out.
    QOR_CHECK_EQ(fast.events.back(), "done 0/1/0/0");
    QOR_CHECK(!fast.outcomes.contains("run::ok"));

    // Under --ensure-time a passing test over its critical time fails.
    RunConfig timed;
    timed.ensure_time = true;
    // Both limits are zero, so even a test that does nothing is over its critical time. The limit
    // is set for integration tests, since that is the kind under which a descriptor from desc_of
    // is judged.
    timed.thresholds.integration = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    const auto slow = run_plan(plan_of({&RUN_OK}), timed);
    // The third event, after the start of the run and the start of the test.
    QOR_CHECK_EQ(slow.events.at(2), "time-failed run::ok");
}

// Blocks until the runner has warned about it (or gives up after a while).
std::mutex warned_mutex;
// Signals a change of `warned`, which is read and written only with warned_mutex held.
std::condition_variable warned_changed;
bool warned = false;
// Waiting with a condition on the flag also works when the warning came before the wait began: the
// flag is already true then and the test goes on at once. The limit of 20 seconds turns a missing
// warning into a failure instead of a hang.
void waits_for_warning() {
    std::unique_lock lock(warned_mutex);
    QOR_CHECK_MSG(warned_changed.wait_for(lock, std::chrono::seconds(20), [] { return warned; }),
                  "no warning came");
}

// The waiting test can end well only through the warning. The reporter's callback sets the flag
// that lets it go on, so the warning has to come while the test is still running.
QOR_TEST(long_running_tests_are_warned_about_when_running_in_parallel, .module = "harness::execute",
         .kind = harness::TestKind::Unit) {
    static constexpr auto waiting = desc_of("run::waits", &waits_for_warning);
    RunConfig config;
    config.threads = 2;
    // Shortens the time before a warning to 20 ms, far below the test's own limit of 20 seconds.
    config.warn_after = std::chrono::milliseconds(20);
    RecordingReporter reporter;
    reporter.on_timeout = [](const TestDesc&) {
        // The callback holds the lock while it changes the flag, so the waiting test cannot miss
        // the change between looking at the flag and going to sleep.
        const std::lock_guard lock(warned_mutex);
        warned = true;
        warned_changed.notify_all();
    };
    {
        const CaptureScope capture;
        // Returns after both tests have finished, so the events can be read below without a lock.
        execute(plan_of({&waiting, &RUN_OK}), config, reporter, [] { return false; });
    }
    // The index of the first such event, or the number of events if there is none.
    const auto at = [&](std::string_view event) {
        return std::find(reporter.events.begin(), reporter.events.end(), event) -
               reporter.events.begin();
    };
    // Exactly one warning. This comes before the comparison of positions, where an event that is
    // absent would have an index too.
    QOR_CHECK_EQ(std::count(reporter.events.begin(), reporter.events.end(), "timeout run::waits"),
                 1);
    QOR_CHECK(at("timeout run::waits") < at("ok run::waits"));
    QOR_CHECK(reporter.outcomes.at("run::waits").output.find("no warning") == std::string::npos);
}

// ---- reports -----------------------------------------------------------------------

constexpr auto REP_OK = desc_of("rep::ok", &nothing);
constexpr auto REP_FAIL = desc_of("rep::fail", &nothing);
// Ignored with a reason, which the reports print after the word "ignored" or, in JSON, as the
// message.
constexpr auto REP_IGNORED = [] {
    auto d = desc_of("rep::ignored", &nothing);
    d.ignore = true;
    d.ignore_message = "slow";
    return d;
}();

// Sends one small run through `reporter`.
void replay(Reporter& reporter, std::size_t concurrency) {
    // The last value is the shuffle seed, absent here, so the heading names none.
    reporter.run_started({3, concurrency, std::nullopt});
    reporter.test_started(REP_OK);
    reporter.test_finished({&REP_OK, TestResult::Ok, "said hi\n", {}});
    reporter.test_started(REP_FAIL);
    reporter.test_timeout(REP_FAIL);
    // The byte 0xff is not valid UTF-8. The pretty report passes it on as it is, while the JSON
    // report has to replace it to stay valid.
    reporter.test_finished({&REP_FAIL, TestResult::Failed, "bad \xff\n", {}});
    reporter.test_started(REP_IGNORED);
    reporter.test_finished({&REP_IGNORED, TestResult::Ignored, {}, {}});
    // The totals are given by hand: one passed, one failed, one ignored, two filtered out, 1.234
    // seconds. They agree with the events sent above.
    reporter.run_finished({1, 1, 1, 0, 2, std::chrono::milliseconds(1234)});
}

// Compares the whole text of two reports on the same events, one for a run on a single thread and
// one for a run on four.
QOR_TEST(pretty_report_lines_and_sections, .module = "harness::reports",
         .kind = harness::TestKind::Unit) {
    std::ostringstream one;
    // The first flag turns colours on and the second adds the section on successes; this report
    // has only the second.
    PrettyReporter sequential(one, ReportStyle{false, true, false});
    // With one thread a test's name is printed when it starts and its result is added later. The
    // warning therefore lands behind the open "test rep::fail ... ", and FAILED gets a line of its
    // own.
    replay(sequential, 1);
    QOR_CHECK_EQ(
        one.str(),
        "\nrunning 3 tests\n"
        "test rep::ok ... ok\n"
        "test rep::fail ... test rep::fail has been running for over 60 seconds\n"
        "FAILED\n"
        "test rep::ignored ... ignored, slow\n"
        "\nsuccesses:\n\n---- rep::ok stdout ----\nsaid hi\n\n\nsuccesses:\n    rep::ok\n"
        "\nfailures:\n\n---- rep::fail stdout ----\nbad \xff\n\n\nfailures:\n    rep::fail\n"
        "\ntest result: FAILED. 1 passed; 1 failed; 1 ignored; 0 measured; 2 filtered out; "
        "finished in 1.23s\n\n");

    std::ostringstream many;
    PrettyReporter parallel(many, ReportStyle{true, false, false});
    // With several threads a line is printed only with its result, since the lines of other tests
    // could come in between. The warning then stands on its own line.
    replay(parallel, 4);
    QOR_CHECK_EQ(
        many.str(),
        "\nrunning 3 tests\n"
        "test rep::ok ... \x1b[32mok\x1b[0m\n"
        "test rep::fail has been running for over 60 seconds\n"
        "test rep::fail ... \x1b[31mFAILED\x1b[0m\n"
        "test rep::ignored ... \x1b[33mignored, slow\x1b[0m\n"
        "\nfailures:\n\n---- rep::fail stdout ----\nbad \xff\n\n\nfailures:\n    rep::fail\n"
        "\ntest result: \x1b[31mFAILED\x1b[0m. 1 passed; 1 failed; 1 ignored; 0 measured; 2 "
        "filtered out; finished in 1.23s\n\n");
}

// Sends 100 results, the fourth ignored and the one at index 90 failed, to show how the line of
// signs is wrapped and how a failure breaks it.
QOR_TEST(terse_report_wraps_after_87_results, .module = "harness::reports",
         .kind = harness::TestKind::Unit) {
    std::ostringstream out;
    TerseReporter terse(out, ReportStyle{});
    // The 9 is the shuffle seed, which the heading shows.
    terse.run_started({100, 1, 9});
    for (int i = 0; i < 100; ++i) {
        if (i == 90) {
            terse.test_finished({&REP_FAIL, TestResult::Failed, "", {}});
        } else {
            terse.test_finished({i == 3 ? &REP_IGNORED : &REP_OK,
                                 i == 3 ? TestResult::Ignored : TestResult::Ok,
                                 "",
                                 {}});
        }
    }
    terse.run_finished({98, 1, 1, 0, 0, std::chrono::milliseconds(10)});
    // Three dots, the i of the ignored test at index 3 and 83 more dots make the 87 signs of a
    // full line.
    const std::string first_line = "...i" + std::string(83, '.');
    // After the wrap the results 87 to 89 give three dots. The failure at 90 ends that line and is
    // written by name, and the results 91 to 99 give the nine dots that follow. The failed test
    // printed nothing, so the section on failures has no block of output for it. The 10 ms appear
    // as 0.01s.
    QOR_CHECK_EQ(out.str(),
                 "\nrunning 100 tests (shuffle seed: 9)\n" + first_line + " 87/100\n" +
                     "...\nrep::fail --- FAILED\n" + std::string(9, '.') + "\n" +
                     "\nfailures:\n\n\nfailures:\n    rep::fail\n"
                     "\ntest result: FAILED. 98 passed; 1 failed; 1 ignored; 0 measured; 0 "
                     "filtered out; finished in 0.01s\n\n");
}

QOR_TEST(json_report_is_one_valid_object_per_line, .module = "harness::reports",
         .kind = harness::TestKind::Unit) {
    std::ostringstream out;
    // The third flag adds the times, which the checks on exec_time need.
    JsonReporter json(out, ReportStyle{false, false, true});
    replay(json, 2);
    std::vector<nlohmann::json> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        // Parsing throws on text that is not valid JSON, so a broken line fails the test here.
        lines.push_back(nlohmann::json::parse(line));
    }
    // One event for the start of the run, three starts, one timeout, three results and one for the
    // end.
    QOR_CHECK_EQ(lines.size(), 9u);
    // The parsed object is written out again with its keys sorted, so this does not depend on the
    // order in which the reporter writes them.
    QOR_CHECK_EQ(lines[0].dump(), R"({"event":"started","test_count":3,"type":"suite"})");
    QOR_CHECK_EQ(lines[4].dump(), R"({"event":"timeout","name":"rep::fail","type":"test"})");
    QOR_CHECK_EQ(lines[5]["event"], "failed");
    // The invalid byte has become U+FFFD, and the line break is still there after parsing.
    QOR_CHECK_EQ(lines[5]["stdout"], "bad \xEF\xBF\xBD\n");
    // Only the presence of the time is checked for a single test; its value is compared for the
    // whole run below.
    QOR_CHECK(lines[5].contains("exec_time"));
    // The whole object is compared, so it also shows that an ignored test has no time, although
    // times are turned on.
    QOR_CHECK_EQ(lines[7].dump(),
                 R"({"event":"ignored","message":"slow","name":"rep::ignored","type":"test"})");
    QOR_CHECK_EQ(lines[8]["event"], "failed");
    QOR_CHECK_EQ(lines[8]["filtered_out"], 2);
    // The time is given in seconds as a number: 1234 ms are 1.234, not rounded as in the pretty
    // report.
    QOR_CHECK_EQ(lines[8]["exec_time"], 1.234);
}

}  // namespace

// The tests that main hands over, by the descriptors that QOR_TEST defines. A new test in this
// file needs a line here to be part of the run. The entries are sorted by full name, module first.
static const harness::TestDesc* const REGISTRY[] = {
    &a_test_on_the_calling_thread_gives_its_capture_back_test,
    &any_exception_fails_only_its_test_with_a_report_test,
    &each_test_captures_only_its_own_thread_output_test,
    &expected_failures_pass_only_when_they_fail_as_told_test,
    &long_running_tests_are_warned_about_when_running_in_parallel_test,
    &one_thread_reports_each_start_before_its_result_test,
    &command_line_accepts_interleaved_options_and_filters_test,
    &command_line_errors_are_reported_verbatim_test,
    &help_comes_before_any_validation_test,
    &registered_position_points_at_the_test_name_test,
    &json_report_is_one_valid_object_per_line_test,
    &pretty_report_lines_and_sections_test,
    &terse_report_wraps_after_87_results_test,
    &selection_by_filters_skip_and_ignore_flags_test,
    &shards_together_select_every_test_exactly_once_test,
    &shuffle_is_a_permutation_fixed_by_its_seed_test,
    &capture_shuffle_and_thresholds_follow_options_and_variables_test,
    &invalid_variables_stop_the_run_with_a_message_test,
    &thread_count_comes_from_option_then_variable_then_processors_test,
    &check_failures_carry_the_standard_messages_test,
    &debug_forms_of_texts_and_errors_test,
    &xml_escaping_keeps_documents_well_formed_test,
};

// The arguments are passed on as they came, with the program's name at index 0. That is the form
// argv_of imitates with "prog".
int main(int argc, char** argv) {
    harness::test_main(argc, argv, REGISTRY);
}
