// Tests that replace the buffer of a standard stream: alone they may, beside others the
// harness puts its own back and fails every test that ran then, saying why.
#include <pthread.h>

#include <cstdint>
#include <iostream>
#include <latch>
#include <map>
#include <memory>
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

// Counted down when the test "s::ends" has ended, its streams no longer shared.
std::latch* writer_ended = nullptr;

// The outcome of each test, by name.
class Outcomes final : public ReporterBase {
  public:
    Outcomes() : ReporterBase(unused_, {}) {}
    void test_finished(const TestOutcome& outcome) override {
        by_name_[std::string(outcome.desc->name)] = outcome;
        if (writer_ended != nullptr && outcome.desc->name == "s::ends") {
            writer_ended->count_down();
        }
    }
    const TestOutcome& at(const std::string& name) const { return by_name_.at(name); }

  private:
    std::ostringstream unused_;
    std::map<std::string, TestOutcome> by_name_;
};

// The two tests below meet in the middle: one has replaced std::cout's buffer (with its
// own ostringstream's, on its stack or on the heap) when the other writes to std::cout.
std::latch* replaced = nullptr;
std::latch* written = nullptr;
bool buffer_on_the_heap = false;
std::string seen_by_replacer;
bool buffer_on_its_stack = false;

// Whether `address` lies on the calling thread's stack: a local does, unless a sanitizer
// keeps frames on the heap (AddressSanitizer's detect_stack_use_after_return).
bool on_this_threads_stack(const void* address) {
    pthread_attr_t attributes;
    QOR_CHECK_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
    void* low = nullptr;
    std::size_t size = 0;
    QOR_CHECK_EQ(::pthread_attr_getstack(&attributes, &low, &size), 0);
    ::pthread_attr_destroy(&attributes);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto begin = reinterpret_cast<std::uintptr_t>(low);
    return at >= begin && at - begin < size;
}

void replaces_cout() {
    std::ostringstream on_the_stack;
    const auto on_the_heap = std::make_unique<std::ostringstream>();
    std::ostringstream& captured = buffer_on_the_heap ? *on_the_heap : on_the_stack;
    buffer_on_its_stack = on_this_threads_stack(captured.rdbuf());
    std::streambuf* const before = std::cout.rdbuf(captured.rdbuf());
    replaced->arrive_and_wait();
    written->arrive_and_wait();
    std::cout.rdbuf(before);
    seen_by_replacer = captured.str();
}

void writes_meanwhile() {
    replaced->arrive_and_wait();
    std::cout << "written beside the replacement\n";
    written->arrive_and_wait();
}

// Meets the test below only before it ends, then writes into the buffer it replaced.
void replaces_cout_then_writes_alone() {
    std::ostringstream captured;
    buffer_on_its_stack = on_this_threads_stack(captured.rdbuf());
    std::streambuf* const before = std::cout.rdbuf(captured.rdbuf());
    replaced->arrive_and_wait();
    writer_ended->wait();
    std::cout << "mine\n";
    std::cout.rdbuf(before);
    seen_by_replacer = captured.str();
}

void ends_beside_the_replacement() {
    replaced->arrive_and_wait();
}

// Runs the two tests at once, their output captured as a run captures it.
void run_side_by_side(const harness::TestDesc& first, const harness::TestDesc& second,
                      Outcomes& outcomes) {
    Selection plan;
    plan.tests = {{&first, true}, {&second, true}};
    ExecuteConfig config;
    config.threads = 2;
    const CaptureScope capture;
    execute(plan, config, outcomes, [] { return false; });
}

// Whether a sanitizer may keep a function's frame on the heap.
constexpr bool sanitized_frames() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

constexpr const char* MUST_RUN_ALONE =
    "so their output could go into it: the harness put its own back. A test that replaces the "
    "buffer of a standard stream must run alone: give it `.exclusive = true`";

// Exclusive: a test of the enclosing run writing meanwhile would meet the replaced
// buffer too.
QOR_TEST(a_buffer_replaced_beside_other_tests_is_put_back_and_fails_its_test,
         .module = "streams::tests", .kind = harness::TestKind::Unit, .exclusive = true) {
    static constexpr auto replacer = desc_of("s::replaces", &replaces_cout);
    static constexpr auto writer = desc_of("s::writes", &writes_meanwhile);
    const std::string blamed = std::string(
                                   "the test replaced the buffer of std::cout while "
                                   "other tests were running, ") +
                               MUST_RUN_ALONE;
    const std::string unknown =
        std::string("the buffer of std::cout was replaced while tests ran side by side, ") +
        MUST_RUN_ALONE;
    // On its stack, the buffer names its test; on the heap, every test running then fails.
    for (const bool on_the_heap : {false, true}) {
        std::latch replaced_here{2};
        std::latch written_here{2};
        replaced = &replaced_here;
        written = &written_here;
        buffer_on_the_heap = on_the_heap;
        seen_by_replacer = "not run";
        Outcomes outcomes;
        run_side_by_side(replacer, writer, outcomes);
        QOR_SOFT_CHECK_MSG(buffer_on_its_stack || on_the_heap || sanitized_frames(),
                           "a local buffer is not on its thread's stack");
        const bool known = buffer_on_its_stack;
        // The writer's line stays its own, and no thread wrote into the replaced buffer.
        QOR_SOFT_CHECK_EQ(seen_by_replacer, "", "on the heap: {}", on_the_heap);
        const auto& wrote = outcomes.at("s::writes");
        QOR_SOFT_CHECK_MSG(wrote.output.starts_with("written beside the replacement\n"),
                           "on the heap: {}; got: {}", on_the_heap, wrote.output);
        QOR_SOFT_CHECK_EQ(outcomes.at("s::replaces").failure_message, known ? blamed : unknown,
                          "on the heap: {}", on_the_heap);
        QOR_SOFT_CHECK_EQ(wrote.failure_message, known ? "" : unknown, "on the heap: {}",
                          on_the_heap);
        QOR_SOFT_CHECK_MSG((wrote.result == TestResult::Ok) == known,
                           "on the heap: {}: the writer's result", on_the_heap);
    }
}

// A test that wrote beside the replacement may have ended before any write of the
// replacer's is seen (its last line already gone into the replaced buffer): a test that
// ran beside others at any time fails as well, whenever it replaced the buffer.
QOR_TEST(a_buffer_replaced_beside_a_test_that_then_ended_fails_its_test, .module = "streams::tests",
         .kind = harness::TestKind::Unit, .exclusive = true) {
    static constexpr auto replacer = desc_of("s::replaces", &replaces_cout_then_writes_alone);
    static constexpr auto other = desc_of("s::ends", &ends_beside_the_replacement);
    std::latch replaced_here{2};
    std::latch ended_here{1};
    replaced = &replaced_here;
    writer_ended = &ended_here;
    seen_by_replacer = "not run";
    Outcomes outcomes;
    run_side_by_side(replacer, other, outcomes);
    writer_ended = nullptr;
    const auto& replacing = outcomes.at("s::replaces");
    QOR_SOFT_CHECK_EQ(replacing.result, TestResult::Failed);
    QOR_SOFT_CHECK_MSG(replacing.failure_message.ends_with(MUST_RUN_ALONE), "got: {}",
                       replacing.failure_message);
    // Put back before the write, which stays the test's own output.
    QOR_SOFT_CHECK_EQ(seen_by_replacer, "");
    QOR_SOFT_CHECK_MSG(replacing.output.starts_with("mine\n"), "got: {}", replacing.output);
    // Unless a sanitizer keeps the frame on the heap: then no test is known, and both fail.
    QOR_SOFT_CHECK_MSG(buffer_on_its_stack || sanitized_frames(),
                       "a local buffer is not on its thread's stack");
    QOR_SOFT_CHECK_EQ(outcomes.at("s::ends").result,
                      buffer_on_its_stack ? TestResult::Ok : TestResult::Failed);
}

}  // namespace
