// Tests that replace the buffer of a standard stream: alone they may, beside others the
// harness puts its own back and fails every test that ran then, saying why.
#include <iostream>
#include <latch>
#include <map>
#include <sstream>
#include <string>

#include "capture.hpp"
#include "execute.hpp"
#include "fixtures.hpp"
#include "harness/test.hpp"
#include "invoke.hpp"
#include "reporters/reporter_base.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;

// The outcome of each test, by name.
class Outcomes final : public ReporterBase {
  public:
    Outcomes() : ReporterBase(unused_, {}) {}
    void test_finished(const TestOutcome& outcome) override {
        by_name_[std::string(outcome.desc->name)] = outcome;
    }
    const TestOutcome& at(const std::string& name) const { return by_name_.at(name); }

  private:
    std::ostringstream unused_;
    std::map<std::string, TestOutcome> by_name_;
};

// The two tests below meet in the middle: one has replaced std::cout's buffer when the
// other writes to std::cout.
std::latch replaced{2};
std::latch written{2};
std::string seen_by_replacer;

void replaces_cout() {
    std::ostringstream captured;
    std::streambuf* const before = std::cout.rdbuf(captured.rdbuf());
    replaced.arrive_and_wait();
    written.arrive_and_wait();
    std::cout.rdbuf(before);
    seen_by_replacer = captured.str();
}

void writes_meanwhile() {
    replaced.arrive_and_wait();
    std::cout << "written beside the replacement\n";
    written.arrive_and_wait();
}

// Exclusive: a test of the enclosing run writing meanwhile would meet the replaced
// buffer too, and fail.
QOR_TEST(a_buffer_replaced_beside_other_tests_is_put_back_and_fails_them,
         .module = "streams::tests", .kind = harness::TestKind::Unit, .exclusive = true) {
    static constexpr auto replacer = desc_of("s::replaces", &replaces_cout);
    static constexpr auto writer = desc_of("s::writes", &writes_meanwhile);
    Selection plan;
    plan.tests = {{&replacer, true}, {&writer, true}};
    ExecuteConfig config;
    config.threads = 2;
    Outcomes outcomes;
    {
        const CaptureScope capture;
        execute(plan, config, outcomes, [] { return false; });
    }
    // The writer's line stays its own, and no thread wrote into the replaced buffer.
    QOR_CHECK_EQ(seen_by_replacer, "");
    QOR_CHECK_MSG(outcomes.at("s::writes").output.starts_with("written beside the replacement\n"),
                  "got: {}", outcomes.at("s::writes").output);
    for (const char* name : {"s::replaces", "s::writes"}) {
        const auto& outcome = outcomes.at(name);
        QOR_SOFT_CHECK_MSG(outcome.result == TestResult::Failed, "{} did not fail", name);
        QOR_SOFT_CHECK_EQ(outcome.failure_message,
                          "the buffer of std::cout was replaced while tests ran side by side, so "
                          "their output could go into it: the harness put its own back. A test "
                          "that replaces the buffer of a standard stream must run alone: give it "
                          "`.exclusive = true`",
                          "{}", name);
    }
}

}  // namespace
