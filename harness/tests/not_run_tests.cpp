// Tests that do not run, as selection and the reports show them (a run-time skip,
// no_run), and the list of tests that a tool reads (--format json --list).
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configs.hpp"
#include "fixtures.hpp"
#include "harness/test.hpp"
#include "reporters/json.hpp"
#include "reporters/pretty.hpp"
#include "selection.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

constexpr auto NO_RUN = [] {
    auto d = desc_of("x::no_run", &nothing);
    d.no_run = true;
    // Has no part in the selection test; the JSON list below reads the flag back as true.
    d.exclusive = true;
    return d;
}();
constexpr auto IGNORED = [] {
    auto d = desc_of("x::ignored", &nothing);
    d.ignore = true;
    d.ignore_message = "slow";
    // Differs from the default kind, so the JSON list shows one "unit" and one "integration" test.
    d.kind = harness::TestKind::Unit;
    return d;
}();
constexpr auto PLAIN = desc_of("x::plain", &nothing);

QOR_TEST(no_run_tests_are_selected_but_never_run, .module = "not_run::tests",
         .kind = harness::TestKind::Unit) {
    const TestDesc* const registry[] = {&NO_RUN, &PLAIN};
    // --include-ignored makes ignored tests run, but it must not do so for a no_run test, so both
    // command lines expect the same selection.
    for (const auto& args : {std::vector<const char*>{}, {"--include-ignored"}}) {
        const auto selection = select_tests(registry, selection_config(options_of(args)));
        QOR_CHECK_EQ(selection.tests.size(), 2u);
        QOR_CHECK(!selection.tests[0].will_run);
        // The ordinary test next to it shows that the selection does not simply switch everything
        // off.
        QOR_CHECK(selection.tests[1].will_run);
    }
}

QOR_TEST(ignored_results_show_why, .module = "not_run::tests", .kind = harness::TestKind::Unit) {
    // PLAIN carries no reason of its own, so the text in the report can come only from
    // ignore_reason, set at run time.
    TestOutcome skipped{&PLAIN, TestResult::Ignored, {}, {}};
    skipped.ignore_reason = "needs strace on PATH";
    // One outcome for each source of a reason: the run-time skip, the no_run flag, the
    // descriptor's ignore_message, and none at all. In the last case the pretty line ends after
    // "ignored" and the JSON object has no "message" key.
    const std::vector<TestOutcome> outcomes = {
        skipped,
        {&NO_RUN, TestResult::Ignored, {}, {}},
        {&IGNORED, TestResult::Ignored, {}, {}},
        {&PLAIN, TestResult::Ignored, {}, {}},  // --bench
    };
    std::ostringstream pretty_out;
    PrettyReporter pretty(pretty_out, ReportStyle{});
    std::ostringstream json_out;
    JsonReporter json(json_out, ReportStyle{});
    pretty.run_started({4, 2, std::nullopt});
    for (const auto& outcome : outcomes) {
        pretty.test_finished(outcome);
        // The JSON reporter gets neither the start nor the end of a run, so its expected text is
        // just the four test objects.
        json.test_finished(outcome);
    }
    // The third number is the ignored count, 4. The empty duration at the end makes the "finished
    // in 0.00s" of the expected text.
    pretty.run_finished({0, 0, 4, 0, 0, {}});
    QOR_CHECK_EQ(pretty_out.str(),
                 "\nrunning 4 tests\n"
                 "test x::plain ... ignored, needs strace on PATH\n"
                 "test x::no_run ... ignored, no_run\n"
                 "test x::ignored ... ignored, slow\n"
                 "test x::plain ... ignored\n"
                 "\ntest result: ok. 0 passed; 0 failed; 4 ignored; 0 measured; 0 filtered out; "
                 "finished in 0.00s\n\n");
    QOR_CHECK_EQ(
        json_out.str(),
        R"({"type":"test","name":"x::plain","event":"ignored","message":"needs strace on PATH"})"
        "\n"
        R"({"type":"test","name":"x::no_run","event":"ignored","message":"no_run"})"
        "\n"
        R"({"type":"test","name":"x::ignored","event":"ignored","message":"slow"})"
        "\n"
        R"({"type":"test","name":"x::plain","event":"ignored"})"
        "\n");
}

QOR_TEST(the_json_list_has_an_object_per_test, .module = "not_run::tests",
         .kind = harness::TestKind::Unit) {
    std::ostringstream out;
    JsonReporter json(out, ReportStyle{});
    json.tests_listed({&IGNORED, &NO_RUN});
    // ordered_json keeps the keys in the order they were written, so dump() can be compared as
    // text; plain nlohmann::json would sort them by name.
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        // parse() throws on a line that is not one complete JSON value, so an object spread over
        // several lines fails the test here.
        lines.push_back(nlohmann::ordered_json::parse(line));
    }
    QOR_CHECK_EQ(lines.size(), 2u);
    QOR_CHECK_EQ(lines.at(0).dump(),
                 R"({"type":"test","event":"listed","name":"x::ignored","kind":"unit",)"
                 R"("source_path":"harness/tests/fixtures.hpp","start_line":7,"start_col":3,)"
                 R"("end_line":7,"end_col":10,"ignored":true,"no_run":false,)"
                 R"("exclusive":false,"ignore_message":"slow"})");
    // NO_RUN sets no kind, so this is the default of a descriptor.
    QOR_CHECK_EQ(lines.at(1)["kind"], "integration");
    QOR_CHECK_EQ(lines.at(1)["ignored"], false);
    QOR_CHECK_EQ(lines.at(1)["no_run"], true);
    QOR_CHECK_EQ(lines.at(1)["exclusive"], true);
    // Without an ignore message the key is left out, not written as an empty string.
    QOR_CHECK(!lines.at(1).contains("ignore_message"));
}

}  // namespace
