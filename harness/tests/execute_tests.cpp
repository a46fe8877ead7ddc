// Running tests: capture per thread, failures of every kind, expected failures, event
// order, fail-fast, time limits and the long-running warning.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include "capture.hpp"
#include "execute.hpp"
#include "fixtures.hpp"
#include "harness/test.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

// Keeps every event as a line, for comparison of whole sequences.
class RecordingReporter final : public Reporter {
  public:
    // Lines stand in the order in which the reporter is called. run_started comes first, so in a
    // run of one test the start is at index 1 and the result at index 2, which the --ensure-time
    // check relies on.
    std::vector<std::string> events;
    // Keyed by the test's name, so the tests of one plan need distinct names: a second outcome
    // under the same name would replace the first.
    std::map<std::string, TestOutcome> outcomes;
    std::function<void(const TestDesc&)> on_timeout;

    void run_started(const RunStart& start) override {
        events.push_back(fmt::format("run {} on {}", start.test_count, start.concurrency));
    }
    void test_started(const TestDesc& test) override {
        events.push_back(fmt::format("start {}", test.name));
    }
    void tests_listed(const std::vector<const TestDesc*>& /*tests*/) override {
        events.emplace_back("listed");
    }
    void test_running_long(const TestDesc& test, std::chrono::milliseconds running_for) override {
        events.push_back(fmt::format("timeout {} after {}ms", test.name, running_for.count()));
        // The hook runs after the line is stored, so a test that the hook releases can finish at
        // once and its result still comes later in `events`. Calling an empty std::function would
        // throw, hence the condition.
        if (on_timeout) {
            on_timeout(test);
        }
    }
    void test_finished(const TestOutcome& outcome) override {
        // Indexed by the number behind the TestResult, so the words must keep the order of that
        // enum's values.
        static constexpr const char* WORDS[] = {"ok", "failed", "ignored", "time-failed"};
        events.push_back(
            fmt::format("{} {}", WORDS[static_cast<int>(outcome.result)], outcome.desc->name));
        outcomes[std::string(outcome.desc->name)] = outcome;
    }
    void test_not_run(const TestDesc& test) override {
        events.push_back(fmt::format("not-run {}", test.name));
    }
    void run_finished(const RunSummary& s) override {
        // The numbers are passed, failed, ignored and filtered out. The tail appears when tests
        // were left unstarted, as in "done 0/1/0/0 (2 not run)".
        events.push_back(fmt::format("done {}/{}/{}/{}{}", s.passed, s.failed, s.ignored,
                                     s.filtered_out,
                                     s.not_run > 0 ? fmt::format(" ({} not run)", s.not_run) : ""));
    }
    void run_cut_short(const CutShort& /*end*/, TextSink& /*out*/) override {
        events.emplace_back("cut short");
    }
};

// Builds a selection by hand, without select_tests. An ignored test stays in the plan, marked as
// not to be run, so that the runner still reports it. The selection holds pointers, so the
// descriptors must outlive the run; the tests here use static or namespace-scope constants.
Selection plan_of(std::initializer_list<const harness::TestDesc*> tests) {
    Selection s;
    for (const auto* t : tests) {
        s.tests.push_back({t, !t->ignore});
    }
    return s;
}

// The capture scope closes when this returns, so callers check the recorded events and outcomes
// outside it.
RecordingReporter run_plan(const Selection& plan, ExecuteConfig config) {
    RecordingReporter reporter;
    const CaptureScope capture;
    execute(plan, config, reporter, [] { return false; });
    return reporter;
}

// Alternates between standard output and standard error, so the expected text also fixes the order
// of the two streams within one thread. The 200 rounds give two such tests on two threads time to
// overlap.
void prints_a() {
    for (int i = 0; i < 200; ++i) {
        std::cout << "A" << i << '\n';
        std::cerr << "a" << i << '\n';
    }
}
void prints_b() {
    for (int i = 0; i < 200; ++i) {
        std::cout << "B" << i << '\n';
        // std::clog takes the place of std::cerr here, so that the pair of tests covers all three
        // output streams.
        std::clog << "b" << i << '\n';
    }
}
void fails_check() {
    QOR_CHECK_EQ(1 + 1, 3);
}
void throws_int() {
    throw 1;
}
void throws_logic() {
    throw std::logic_error("broken invariant");
}
// The text contains "is full" but not "is empty", which decides the two expected-message cases
// below.
void fails_with_text() {
    harness::fail("disk is full");
}
void prints_inside() {
    std::cout << "inside";
}
void prints_thread_name() {
    // Linux needs room for 16 bytes here, the terminating zero included; with a smaller buffer the
    // call may fail and leave no name to print.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::cout << name;
}

constexpr auto RUN_A = desc_of("run::a", &prints_a);
constexpr auto RUN_B = desc_of("run::b", &prints_b);
constexpr auto RUN_FAIL = desc_of("run::fail", &fails_check);
constexpr auto RUN_INT = desc_of("run::int", &throws_int);
constexpr auto RUN_LOGIC = desc_of("run::logic", &throws_logic);
constexpr auto RUN_OK = desc_of("run::ok", &nothing);
constexpr auto RUN_NAME = desc_of("run::a_rather_long_test_name", &prints_thread_name);
constexpr auto RUN_PRINTS = desc_of("run::prints", &prints_inside);

QOR_TEST(each_test_captures_only_its_own_thread_output, .module = "execute::tests",
         .kind = harness::TestKind::Unit) {
    ExecuteConfig config;
    config.threads = 2;
    const auto r = run_plan(plan_of({&RUN_A, &RUN_B, &RUN_NAME}), config);
    std::string expected_a;
    std::string expected_b;
    for (int i = 0; i < 200; ++i) {
        // Builds A0, a0, A1, a1 and so on, 400 lines in all. A single line that is lost, out of
        // order or taken from the other thread breaks the equality.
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
QOR_TEST(a_test_on_the_calling_thread_gives_its_capture_back, .module = "execute::tests",
         .kind = harness::TestKind::Unit) {
    ExecuteConfig config;
    config.in_main_thread = true;
    CaptureBuffer outer;
    CaptureBuffer* const own = set_thread_capture(&outer);
    // RUN_FAIL is in the plan so that the hand-back is also tried after a test that ends by an
    // exception.
    const auto r = run_plan(plan_of({&RUN_PRINTS, &RUN_FAIL}), config);
    // Puts this test's own capture back and at the same time tells which one the run left in
    // place. It has to come before the checks: a failing check leaves the function, and `outer`
    // ends with it.
    CaptureBuffer* const after_run = set_thread_capture(own);
    QOR_CHECK_MSG(after_run == &outer, "the thread's capture was not given back");
    QOR_CHECK_EQ(r.outcomes.at("run::prints").output, "inside");
    QOR_CHECK_EQ(outer.take(), "");
}

QOR_TEST(any_exception_fails_only_its_test_with_a_report, .module = "execute::tests",
         .kind = harness::TestKind::Unit) {
    ExecuteConfig config;
    config.threads = 3;
    const auto r = run_plan(plan_of({&RUN_FAIL, &RUN_INT, &RUN_LOGIC, &RUN_OK}), config);
    // On three threads the results may come in any order, but the summary comes last.
    QOR_CHECK_EQ(r.events.back(), "done 1/3/0/0");
    const auto report_head = [](std::string_view name) {
        return fmt::format("\nthread '{}' (", name);
    };
    const auto& fail = r.outcomes.at("run::fail").output;
    QOR_CHECK_MSG(fail.starts_with(report_head("run::fail")), "output: {}", fail);
    // The line number within this file is not compared, so code above fails_check may move.
    QOR_CHECK_MSG(fail.find(") failed at harness/tests/execute_tests.cpp:") != std::string::npos &&
                      fail.ends_with(":\nassertion `left == right` failed\n  left: 2\n right: 3\n"),
                  "output: {}", fail);
    // Exceptions other than check failures are reported at the test's own position.
    QOR_CHECK_MSG(
        r.outcomes.at("run::int")
            .output.ends_with(") failed at harness/tests/fixtures.hpp:7:3:\nthe test threw an "
                              "exception of type int\n"),
        "output: {}", r.outcomes.at("run::int").output);
    // 7:3 is the line and column that desc_of puts into its descriptors.
    QOR_CHECK_MSG(r.outcomes.at("run::logic")
                      .output.ends_with(":7:3:\nthe test threw an exception of type "
                                        "std::logic_error: \"broken invariant\"\n"),
                  "output: {}", r.outcomes.at("run::logic").output);
    QOR_CHECK_EQ(r.outcomes.at("run::ok").output, "");
}

QOR_TEST(expected_failures_pass_only_when_they_fail_as_told, .module = "execute::tests",
         .kind = harness::TestKind::Unit) {
    using harness::ExpectFailure;
    // The body returns normally, which counts as a failure for a test that is expected to fail.
    static constexpr auto ok_but_expected = desc_of("x::returns", &nothing, ExpectFailure::Yes);
    static constexpr auto fails_as_expected =
        desc_of("x::fails", &fails_with_text, ExpectFailure::Yes);
    static constexpr auto right_text =
        desc_of("x::right_text", &fails_with_text, ExpectFailure::YesWithMessage, "is full");
    static constexpr auto wrong_text =
        desc_of("x::wrong_text", &fails_with_text, ExpectFailure::YesWithMessage, "is empty");
    ExecuteConfig config;
    config.threads = 1;
    const auto r =
        run_plan(plan_of({&ok_but_expected, &fails_as_expected, &right_text, &wrong_text}), config);
    QOR_CHECK(r.outcomes.at("x::returns").result == TestResult::Failed);
    QOR_CHECK_MSG(
        r.outcomes.at("x::returns").output.find("did not fail as expected") != std::string::npos,
        "output: {}", r.outcomes.at("x::returns").output);
    QOR_CHECK(r.outcomes.at("x::fails").result == TestResult::Ok);
    QOR_CHECK(r.outcomes.at("x::right_text").result == TestResult::Ok);
    QOR_CHECK(r.outcomes.at("x::wrong_text").result == TestResult::Failed);
    QOR_CHECK_MSG(r.outcomes.at("x::wrong_text").output.find("\"is empty\"") != std::string::npos,
                  "output: {}", r.outcomes.at("x::wrong_text").output);
}

QOR_TEST(one_thread_reports_each_start_before_its_result, .module = "execute::tests",
         .kind = harness::TestKind::Unit) {
    // The body would fail if it ran, so the result "ignored" also shows that it did not.
    static constexpr auto ignored = [] {
        auto d = desc_of("run::ignored", &fails_check);
        d.ignore = true;
        return d;
    }();
    ExecuteConfig config;
    config.threads = 1;
    const auto r = run_plan(plan_of({&RUN_OK, &ignored, &RUN_FAIL}), config);
    // One thread makes the sequence fixed. An ignored test gets a start line too, although its
    // body is not called.
    const std::vector<std::string> expected = {
        "run 3 on 1",           "start run::ok",   "ok run::ok",       "start run::ignored",
        "ignored run::ignored", "start run::fail", "failed run::fail", "done 1/1/1/0",
    };
    QOR_CHECK_EQ(fmt::format("{}", fmt::join(r.events, " | ")),
                 fmt::format("{}", fmt::join(expected, " | ")));

    // Fail-fast starts nothing after the first failure, and says so of each test it did
    // not start; the same on the main thread.
    config.fail_fast = true;
    // The failing test comes first, so two tests remain. The ignored one then counts as not run
    // and not as ignored, which gives 0/1/0/0 with 2 not run.
    for (const bool in_main_thread : {false, true}) {
        config.in_main_thread = in_main_thread;
        const auto fast = run_plan(plan_of({&RUN_FAIL, &RUN_OK, &ignored}), config);
        QOR_CHECK_EQ(fmt::format("{}", fmt::join(fast.events, " | ")),
                     "run 3 on 1 | start run::fail | failed run::fail | not-run run::ok | "
                     "not-run run::ignored | done 0/1/0/0 (2 not run)",
                     "on the main thread: {}", in_main_thread);
    }

    // Under --ensure-time a passing test over its critical time fails.
    ExecuteConfig timed;
    timed.ensure_time = true;
    // desc_of sets no kind and the default is integration, so these are the limits that apply to
    // RUN_OK. With both at zero, even an empty body is over its time.
    timed.thresholds.integration = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    const auto slow = run_plan(plan_of({&RUN_OK}), timed);
    QOR_CHECK_EQ(slow.events.at(2), "time-failed run::ok");
}

// Sleeps long enough that a test started alongside would put its start line before this one's
// result.
void sleeps_a_moment() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

QOR_TEST(an_exclusive_test_runs_alone, .module = "execute::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto before = desc_of("x::before", &sleeps_a_moment);
    static constexpr auto alone = [] {
        auto d = desc_of("x::alone", &sleeps_a_moment);
        d.exclusive = true;
        return d;
    }();
    static constexpr auto after = desc_of("x::after", &nothing);
    ExecuteConfig config;
    // There is a thread for each of the three tests, so without `exclusive` they could overlap.
    // The expected sequence comes from the flag: x::alone waits for x::before to end, and x::after
    // waits for x::alone.
    config.threads = 3;
    const auto r = run_plan(plan_of({&before, &alone, &after}), config);
    QOR_CHECK_EQ(fmt::format("{}", fmt::join(r.events, " | ")),
                 "run 3 on 3 | start x::before | ok x::before | start x::alone | ok x::alone | "
                 "start x::after | ok x::after | done 3/0/0/0");
}

// Blocks until the runner has warned about it (or gives up after a while).
std::mutex warned_mutex;
std::condition_variable warned_changed;
// Read and written under warned_mutex. The flag lets a warning that came before the wait began
// still be seen.
bool warned = false;
void waits_for_warning() {
    std::unique_lock lock(warned_mutex);
    // The predicate guards against spurious wake-ups. The limit of 20 seconds turns a runner that
    // does not warn into a failed test instead of a hang.
    QOR_CHECK_MSG(warned_changed.wait_for(lock, std::chrono::seconds(20), [] { return warned; }),
                  "no warning came");
}

QOR_TEST(long_running_tests_are_warned_about_when_running_in_parallel, .module = "execute::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto waiting = desc_of("run::waits", &waits_for_warning);
    ExecuteConfig config;
    config.threads = 2;
    config.warn_after = std::chrono::milliseconds(20);
    RecordingReporter reporter;
    // The hook must be set before the run starts, so this test calls execute() itself and does not
    // go through run_plan.
    reporter.on_timeout = [](const TestDesc&) {
        const std::lock_guard lock(warned_mutex);
        warned = true;
        warned_changed.notify_all();
    };
    {
        const CaptureScope capture;
        execute(plan_of({&waiting, &RUN_OK}), config, reporter, [] { return false; });
    }
    // Gives the position of an event, or the number of events when it is missing. A missing
    // warning thus lands behind the result and fails the order check.
    const auto at = [&](std::string_view event) {
        return std::find(reporter.events.begin(), reporter.events.end(), event) -
               reporter.events.begin();
    };
    // One warning and no repeats, however long the test goes on. The text has to say 20ms, the
    // configured limit, and not the time that really passed.
    QOR_CHECK_EQ(
        std::count(reporter.events.begin(), reporter.events.end(), "timeout run::waits after 20ms"),
        1);
    QOR_CHECK(at("timeout run::waits after 20ms") < at("ok run::waits"));
    // "no warning" is the start of the message that waits_for_warning fails with when its wait
    // runs out.
    QOR_CHECK(reporter.outcomes.at("run::waits").output.find("no warning") == std::string::npos);
}

}  // namespace
