// The console formats line by line, and the JSON one object per line.
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "harness/test.hpp"
#include "reporters/json.hpp"
#include "reporters/pretty.hpp"
#include "reporters/terse.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

// Sends hand-made runs to the pretty, terse and JSON reporters and compares what they write to a
// string stream with the expected text. The shared helper replay plays one passing, one failing
// and one ignored test; the tests for times and for line wrapping send their own events, as they
// need other counts and durations. No described test is really run: results, outputs and times are
// passed in as values, so the text is the same on each run. Events come in a fixed order,
// run_started first and run_finished last, and the latter brings the closing summary.
constexpr auto REP_OK = desc_of("rep::ok", &nothing);
constexpr auto REP_FAIL = desc_of("rep::fail", &nothing);
// desc_of is given just a name and a function here, so a lambda called on the spot sets the ignore
// fields and the result can still be constexpr.
constexpr auto REP_IGNORED = [] {
    auto d = desc_of("rep::ignored", &nothing);
    d.ignore = true;
    d.ignore_message = "slow";
    return d;
}();

// Sends one small run through `reporter`.
void replay(Reporter& reporter, std::size_t concurrency) {
    // Three tests, the caller's concurrency and no shuffle seed, so the heading names no seed.
    reporter.run_started({3, concurrency, std::nullopt});
    reporter.test_started(REP_OK);
    reporter.test_finished({&REP_OK, TestResult::Ok, "said hi\n", {}});
    reporter.test_started(REP_FAIL);
    reporter.test_running_long(REP_FAIL, std::chrono::seconds(60));
    // The byte 0xff is never valid UTF-8: the pretty format is expected to pass it on unchanged,
    // the JSON one to replace it.
    reporter.test_finished({&REP_FAIL, TestResult::Failed, "bad \xff\n", {}});
    reporter.test_started(REP_IGNORED);
    reporter.test_finished({&REP_IGNORED, TestResult::Ignored, {}, {}});
    // The first five numbers are passed, failed, ignored, measured and filtered out; the sixth
    // does not show in the summary line. The 1234 ms come out as 1.23s in the pretty summary and
    // as 1.234 in JSON.
    reporter.run_finished({1, 1, 1, 0, 2, 0, std::chrono::milliseconds(1234)});
}

QOR_TEST(pretty_report_lines_and_sections, .module = "reports::tests",
         .kind = harness::TestKind::Unit) {
    std::ostringstream one;
    // The three flags are colour, the output of passing tests, and times. Only the second is on,
    // hence the successes section.
    PrettyReporter sequential(one, ReportStyle{false, true, false});
    // With a concurrency of 1 the name is written when the test starts, so the long-running
    // warning lands on that open line and FAILED follows alone on the next.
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
    // With 4 at once, nothing is written at the start of a test: name and result come together
    // when it finishes, so lines of different tests cannot mix.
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

// --report-time: a time after each result word but "ignored"; the long-running warning
// follows the time it was given; tests the run never started are named before the summary.
QOR_TEST(pretty_report_times_warnings_and_tests_not_run, .module = "reports::tests",
         .kind = harness::TestKind::Unit) {
    std::ostringstream out;
    PrettyReporter pretty(out, ReportStyle{.report_time = true});
    pretty.run_started({3, 2, std::nullopt});
    // 1500 ms is no whole number of seconds, so the warning keeps it in milliseconds.
    pretty.test_running_long(REP_OK, std::chrono::milliseconds(1500));
    pretty.test_finished({&REP_OK, TestResult::Ok, "", {}, std::chrono::milliseconds(1234)});
    pretty.test_finished({&REP_IGNORED, TestResult::Ignored, "", {}});
    pretty.test_not_run(REP_FAIL);
    // The sixth number, 1, goes with the test_not_run call above.
    pretty.run_finished({1, 0, 1, 0, 0, 1, std::chrono::milliseconds(10)});
    QOR_CHECK_EQ(out.str(),
                 "\nrunning 3 tests\n"
                 "test rep::ok has been running for over 1500 milliseconds\n"
                 "test rep::ok ... ok <1.234s>\n"
                 "test rep::ignored ... ignored, slow\n"
                 "\nnot run (the run stopped early):\n    rep::fail\n"
                 "\ntest result: ok. 1 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; "
                 "finished in 0.01s\n\n");

    // Whole seconds are given in seconds, other times in milliseconds, and a count of one takes
    // the singular.
    const std::pair<std::chrono::milliseconds, std::string> words[] = {
        {std::chrono::seconds(60), "60 seconds"},
        {std::chrono::seconds(1), "1 second"},
        {std::chrono::milliseconds(1), "1 millisecond"},
        {std::chrono::milliseconds(20), "20 milliseconds"},
    };
    for (const auto& [duration, text] : words) {
        QOR_CHECK_EQ(duration_words(duration), text);
    }
}

QOR_TEST(terse_report_wraps_after_87_results, .module = "reports::tests",
         .kind = harness::TestKind::Unit) {
    std::ostringstream out;
    TerseReporter terse(out, ReportStyle{});
    terse.run_started({100, 1, 9});
    for (int i = 0; i < 100; ++i) {
        if (i == 90) {
            terse.test_finished({&REP_FAIL, TestResult::Failed, "", {}});
        } else {
            // The fourth result is the ignored one, so that the first line shows an "i" among its
            // dots.
            terse.test_finished({i == 3 ? &REP_IGNORED : &REP_OK,
                                 i == 3 ? TestResult::Ignored : TestResult::Ok,
                                 "",
                                 {}});
        }
    }
    terse.run_finished({98, 1, 1, 0, 0, 0, std::chrono::milliseconds(10)});
    // Four characters and 83 dots make the 87 results of a full line. Results 87 to 89 then give
    // three dots, the failure at 90 breaks the line to print its name, and 91 to 99 give the last
    // nine dots.
    const std::string first_line = "...i" + std::string(83, '.');
    QOR_CHECK_EQ(out.str(),
                 "\nrunning 100 tests (shuffle seed: 9)\n" + first_line + " 87/100\n" +
                     "...\nrep::fail --- FAILED\n" + std::string(9, '.') + "\n" +
                     "\nfailures:\n\n\nfailures:\n    rep::fail\n"
                     "\ntest result: FAILED. 98 passed; 1 failed; 1 ignored; 0 measured; 0 "
                     "filtered out; finished in 0.01s\n\n");
}

QOR_TEST(json_report_is_one_valid_object_per_line, .module = "reports::tests",
         .kind = harness::TestKind::Unit) {
    std::ostringstream out;
    JsonReporter json(out, ReportStyle{false, false, true});
    replay(json, 2);
    std::vector<nlohmann::json> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        // parse throws on a line that is not valid JSON, so a broken line fails the test here.
        lines.push_back(nlohmann::json::parse(line));
    }
    // One line for each of the nine calls in replay, so an index below is the position of the
    // call: 4 is the warning, 5 the failure, 8 the end of the run.
    QOR_CHECK_EQ(lines.size(), 9u);
    // dump writes the keys in alphabetical order, so these comparisons do not depend on the order
    // the reporter used.
    QOR_CHECK_EQ(lines[0].dump(), R"({"event":"started","test_count":3,"type":"suite"})");
    QOR_CHECK_EQ(lines[4].dump(), R"({"event":"timeout","name":"rep::fail","type":"test"})");
    QOR_CHECK_EQ(lines[5]["event"], "failed");
    // These three bytes are U+FFFD, the replacement character, in place of 0xff.
    QOR_CHECK_EQ(lines[5]["stdout"], "bad \xEF\xBF\xBD\n");
    QOR_CHECK(lines[5].contains("exec_time"));
    // The whole object is compared, which also shows that an ignored test gets no exec_time
    // although times are on.
    QOR_CHECK_EQ(lines[7].dump(),
                 R"({"event":"ignored","message":"slow","name":"rep::ignored","type":"test"})");
    QOR_CHECK_EQ(lines[8]["event"], "failed");
    QOR_CHECK_EQ(lines[8]["filtered_out"], 2);
    QOR_CHECK_EQ(lines[8]["exec_time"], 1.234);
}

}  // namespace
