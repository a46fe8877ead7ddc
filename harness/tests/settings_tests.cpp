// What the environment adds to the command line, and what it may not.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "harness/test.hpp"
#include "settings.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

// Resolves the settings of a run from made-up options, variables, processor counts and shuffle
// seeds, and checks which source wins and which values are refused. env_of stands in for the
// environment: it turns a map into the lookup function that resolve_settings calls, so the tests
// neither read nor change the variables of the real process. Each case passes through options_of
// and resolve_settings, which gives either the settings or an error with a message. One test
// expects that error, the others take the settings out with harness::expect.
EnvLookup env_of(std::map<std::string, std::string> values) {
    // The lambda owns the map, so the lookup stays valid after env_of returns.
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map compares std::string keys, so find needs a string made from the view.
        const auto it = values.find(std::string(name));
        // A variable set to an empty text gives an optional holding "", which is not the same as
        // an unset one: an empty QOR_TEST_THREADS is an error, an unset one is not.
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

QOR_TEST(thread_count_comes_from_option_then_variable_then_processors, .module = "settings::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::vector<const char*> args;
        std::map<std::string, std::string> env;
        // May be 0, as the standard library reports when it cannot tell the number of processors;
        // one thread is then expected.
        std::size_t processors;
        std::size_t threads;
    };
    // When the option is given, the variable is not even checked: "junk" passes beside
    // --test-threads 2. Running in the main thread means one thread, whatever the number of
    // processors.
    const Case cases[] = {
        {{"--test-threads", "2"}, {{"QOR_TEST_THREADS", "5"}}, 8, 2},
        {{"--test-threads", "2"}, {{"QOR_TEST_THREADS", "junk"}}, 8, 2},
        {{}, {{"QOR_TEST_THREADS", "5"}}, 8, 5},
        {{}, {}, 8, 8},
        {{}, {}, 0, 1},
        {{"--experimental", "--run-in-main-thread"}, {}, 8, 1},
    };
    for (const auto& c : cases) {
        // The last argument is the seed for a shuffle that names none; these cases do not shuffle,
        // so 0 will do.
        const auto settings =
            harness::expect(resolve_settings(options_of(c.args), env_of(c.env), c.processors, 0));
        QOR_CHECK_EQ(settings.threads, c.threads);
    }
}

QOR_TEST(invalid_variables_stop_the_run_with_a_message, .module = "settings::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::vector<const char*> args;
        std::map<std::string, std::string> env;
        std::string message;
    };
    // The whole value must be a number, so "4x" is refused rather than read as 4. An experimental
    // variable outside that mode is an error too, not silently ignored. The two shard variables
    // must come together, and the index counts from 0: with a total of 2, only 0 and 1 are
    // allowed.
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
        const auto settings = resolve_settings(options_of(c.args), env_of(c.env), 4, 0);
        // If the settings are accepted there is no error to show, so the text gives the message
        // that was expected.
        QOR_CHECK_MSG(!settings, "accepted: {}", c.message);
        // The full text is compared, since it has to name the variable and the value it was set
        // to.
        QOR_CHECK_EQ(settings.error().message, c.message);
    }
}

QOR_TEST(capture_shuffle_and_thresholds_follow_options_and_variables, .module = "settings::tests",
         .kind = harness::TestKind::Unit) {
    // Fixes the processors at 4 and the fallback seed at 77, so a 77 below shows that the seed
    // came from this argument and not from an option or variable.
    const auto resolve = [](const std::vector<const char*>& args,
                            std::map<std::string, std::string> env) {
        return harness::expect(resolve_settings(options_of(args), env_of(std::move(env)), 4, 77));
    };
    QOR_CHECK(resolve({}, {}).capture);
    // "0" leaves capture on, while "1" and even an empty value turn it off: it is not enough to
    // ask whether the variable is set.
    QOR_CHECK(resolve({}, {{"QOR_TEST_NOCAPTURE", "0"}}).capture);
    QOR_CHECK(!resolve({}, {{"QOR_TEST_NOCAPTURE", "1"}}).capture);
    QOR_CHECK(!resolve({}, {{"QOR_TEST_NOCAPTURE", ""}}).capture);
    QOR_CHECK(!resolve({"--nocapture"}, {}).capture);

    QOR_CHECK(!resolve({}, {}).shuffle_seed.has_value());
    // Shuffling without a seed of its own takes the fallback seed, whether an option or a variable
    // asked for it.
    QOR_CHECK_EQ(resolve({"--experimental", "--shuffle"}, {}).shuffle_seed,
                 std::optional<std::uint64_t>(77));
    QOR_CHECK_EQ(resolve({"--experimental"}, {{"QOR_TEST_SHUFFLE", "1"}}).shuffle_seed,
                 std::optional<std::uint64_t>(77));
    QOR_CHECK(!resolve({"--experimental"}, {{"QOR_TEST_SHUFFLE", "0"}}).shuffle_seed.has_value());
    // With both given, the option's 5 beats the variable's 6.
    QOR_CHECK_EQ(
        resolve({"--experimental", "--shuffle-seed", "5"}, {{"QOR_TEST_SHUFFLE_SEED", "6"}})
            .shuffle_seed,
        std::optional<std::uint64_t>(5));
    // A seed alone turns shuffling on, without --shuffle or QOR_TEST_SHUFFLE.
    QOR_CHECK_EQ(resolve({"--experimental"}, {{"QOR_TEST_SHUFFLE_SEED", "6"}}).shuffle_seed,
                 std::optional<std::uint64_t>(6));

    // The first number is the warning time and the second the critical one, both in milliseconds.
    // The named object lives to the end of the test, so the reference taken from it next stays
    // valid.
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
    // A copy, because the loop below starts again from the same variables without BAZEL_TEST.
    auto under_bazel = shard_vars;
    under_bazel["BAZEL_TEST"] = "1";
    const auto sharded = resolve({}, under_bazel);
    QOR_CHECK(sharded.shard.has_value());
    // Index 2 of 3 is the last shard, the highest index still accepted.
    QOR_CHECK_EQ(sharded.shard->index, 2u);
    QOR_CHECK_EQ(sharded.shard->total, 3u);
    QOR_CHECK_EQ(sharded.shard->status_file, std::optional<std::string>("/tmp/s"));
    QOR_CHECK_EQ(sharded.xml_output_file, std::optional<std::string>("/tmp/x.xml"));
    // The empty text means that BAZEL_TEST is left unset; "0" and "true" are set but are not the
    // "1" that counts.
    for (const char* bazel_test : {"", "0", "true"}) {
        auto elsewhere = shard_vars;
        // Under the build system this value would be an error, so a successful resolve shows that
        // the variable was not read as a shard count.
        elsewhere["TEST_TOTAL_SHARDS"] = "junk";
        if (*bazel_test != '\0') {
            elsewhere["BAZEL_TEST"] = bazel_test;
        }
        // resolve expects success, so an error about the junk value would already fail the test
        // here, before the two checks.
        const auto plain = resolve({}, elsewhere);
        QOR_CHECK_MSG(!plain.shard.has_value(), "sharded with BAZEL_TEST={}", bazel_test);
        QOR_CHECK_MSG(!plain.xml_output_file.has_value(), "XML with BAZEL_TEST={}", bazel_test);
    }
}

}  // namespace
