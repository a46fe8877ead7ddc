// Fixtures: set-up before the body, tear-down after it however it ended, and every
// failure of the three reported in the order it happened.
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "capture.hpp"
#include "fixtures.hpp"
#include "harness/test.hpp"
#include "invoke.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;

// What a step of the scripted fixture's test does.
enum class Does { Pass, Fail, SoftFail, Skip, Throw };

struct Script {
    Does set_up = Does::Pass;
    Does body = Does::Pass;
    Does tear_down = Does::Pass;
};

// The script of the test this thread runs now, and the steps it took.
thread_local Script script;
thread_local std::vector<std::string> steps;

void act(const std::string& step, Does does) {
    steps.push_back(step);
    switch (does) {
        case Does::Pass:
            return;
        case Does::Fail:
            harness::fail(step + " failed");
        case Does::SoftFail:
            QOR_SOFT_CHECK_MSG(false, "{} failed softly", step);
            steps.push_back(step + "_went_on");
            return;
        case Does::Skip:
            harness::skip(step + " skipped");
        case Does::Throw:
            throw std::runtime_error(step + " threw");
    }
}

struct Scripted {
    Scripted() { act("set-up", script.set_up); }
    void tear_down() { act("tear-down", script.tear_down); }
    ~Scripted() { steps.emplace_back("destroyed"); }
    Scripted(const Scripted&) = delete;
    Scripted& operator=(const Scripted&) = delete;
};

void scripted_test() {
    run_with_fixture<Scripted>([](Scripted& /*fixture*/) { act("body", script.body); });
}

// Without tear_down(): the destructor alone cleans up.
struct DestructorOnly {
    ~DestructorOnly() { steps.emplace_back("destroyed"); }
};

void destructor_only_test() {
    run_with_fixture<DestructorOnly>([](DestructorOnly& /*fixture*/) { act("body", script.body); });
}

QOR_TEST(tear_down_runs_however_the_body_ends_and_every_failure_is_kept, .module = "fixture::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto scripted = desc_of("fixture::scripted", &scripted_test);
    static constexpr auto destructor_only = desc_of("fixture::destructor", &destructor_only_test);
    struct Case {
        const harness::TestDesc* test;
        Script script;
        TestResult result;
        std::string steps;
        std::string message;  // the failure message, or a skip's reason
    };
    const std::string all = "set-up body tear-down destroyed";
    const Case cases[] = {
        {&scripted, {}, TestResult::Ok, all, ""},
        {&scripted, {.body = Does::Fail}, TestResult::Failed, all, "body failed"},
        {&scripted,
         {.body = Does::SoftFail},
         TestResult::Failed,
         "set-up body body_went_on tear-down destroyed",
         "body failed softly"},
        {&scripted, {.body = Does::Skip}, TestResult::Ignored, all, "body skipped"},
        {&scripted,
         {.body = Does::Throw},
         TestResult::Failed,
         all,
         "the test threw an exception of type std::runtime_error: \"body threw\""},
        {&scripted, {.tear_down = Does::Fail}, TestResult::Failed, all, "tear-down failed"},
        {&scripted, {.tear_down = Does::Skip}, TestResult::Ignored, all, "tear-down skipped"},
        // A failed tear-down after a failed body: both, in the order they happened.
        {&scripted,
         {.body = Does::Fail, .tear_down = Does::Fail},
         TestResult::Failed,
         all,
         "body failed\n\ntear-down failed"},
        {&scripted,
         {.body = Does::Fail, .tear_down = Does::Throw},
         TestResult::Failed,
         all,
         "body failed\n\nthe test threw an exception of type std::runtime_error: \"tear-down "
         "threw\""},
        {&scripted,
         {.body = Does::SoftFail, .tear_down = Does::Fail},
         TestResult::Failed,
         "set-up body body_went_on tear-down destroyed",
         "body failed softly\n\ntear-down failed"},
        // A body that ended by an exception or a skip: the tear-down's failure is recorded
        // and the body's end goes on up after it.
        {&scripted,
         {.body = Does::Throw, .tear_down = Does::Fail},
         TestResult::Failed,
         all,
         "tear-down failed\n\nthe test threw an exception of type std::runtime_error: \"body "
         "threw\""},
        {&scripted,
         {.body = Does::Throw, .tear_down = Does::Throw},
         TestResult::Failed,
         all,
         "tear_down() threw an exception of type std::runtime_error: \"tear-down threw\"\n\n"
         "the test threw an exception of type std::runtime_error: \"body threw\""},
        {&scripted,
         {.body = Does::Skip, .tear_down = Does::Fail},
         TestResult::Failed,
         all,
         "tear-down failed"},
        {&scripted,
         {.body = Does::Skip, .tear_down = Does::Skip},
         TestResult::Ignored,
         all,
         "body skipped"},
        // A failed set-up: no body, no tear-down of what was never set up.
        {&scripted, {.set_up = Does::Fail}, TestResult::Failed, "set-up", "set-up failed"},
        {&scripted,
         {.set_up = Does::Throw},
         TestResult::Failed,
         "set-up",
         "the test threw an exception of type std::runtime_error: \"set-up threw\""},
        {&scripted, {.set_up = Does::Skip}, TestResult::Ignored, "set-up", "set-up skipped"},
        {&scripted,
         {.set_up = Does::SoftFail},
         TestResult::Failed,
         "set-up set-up_went_on body tear-down destroyed",
         "set-up failed softly"},
        {&destructor_only,
         {.body = Does::Fail},
         TestResult::Failed,
         "body destroyed",
         "body failed"},
    };
    for (const auto& c : cases) {
        script = c.script;
        steps.clear();
        TestOutcome outcome;
        {
            const CaptureScope capture;
            outcome = run_captured(*c.test, true);
        }
        const std::string taken = fmt::format("{}", fmt::join(steps, " "));
        const std::string why =
            fmt::format("{} with set-up {}, body {}, tear-down {}", c.test->name,
                        static_cast<int>(c.script.set_up), static_cast<int>(c.script.body),
                        static_cast<int>(c.script.tear_down));
        QOR_SOFT_CHECK_EQ(taken, c.steps, "{}", why);
        QOR_SOFT_CHECK_EQ(static_cast<int>(outcome.result), static_cast<int>(c.result), "{}", why);
        const std::string& message =
            c.result == TestResult::Ignored ? outcome.ignore_reason : outcome.failure_message;
        // The message of an exception that escapes the test may say more about it.
        QOR_SOFT_CHECK_MSG(
            message.ends_with(c.message) &&
                message.find(c.message.substr(0, c.message.find('\n'))) < message.find('\n'),
            "{}: got {}, expected {}", why, harness::quoted(message), harness::quoted(c.message));
    }
}

// The macro: the body gets the fixture its set-up made, and the tear-down runs after.
struct Counter {
    int made = ++made_so_far;
    void tear_down() { ++torn_down; }
    static inline int made_so_far = 0;
    static inline int torn_down = 0;
};

QOR_FIXTURE_TEST(each_run_gets_a_fixture_of_its_own, Counter, .module = "fixture::tests",
                 .kind = harness::TestKind::Unit) {
    // The test runs itself once more inside: that run must get a fixture of its own.
    static const Counter* outer = nullptr;
    if (outer != nullptr) {
        QOR_CHECK(&fixture != outer);
        QOR_CHECK_EQ(fixture.made, outer->made + 1);
        return;
    }
    outer = &fixture;
    const int torn_before = Counter::torn_down;
    each_run_gets_a_fixture_of_its_own_test.run();
    outer = nullptr;
    QOR_CHECK_EQ(Counter::torn_down, torn_before + 1, "the inner run's fixture is torn down");
}

}  // namespace
