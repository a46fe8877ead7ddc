// Threads that a test starts acting for it: their checks, skips, exceptions and output
// belong to the test, and an end of the process on one names the test.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "capture.hpp"
#include "ends/end_report.hpp"
#include "fixtures.hpp"
#include "harness/test.hpp"
#include "harness/thread.hpp"
#include "invoke.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestThread;

// Small test bodies start threads that check, skip, throw or print, and the table test runs each
// body through run_captured to see that the effects land in the outcome of the test itself. An
// unnamed TestThread lasts until the end of its statement, and the expected outputs rely on its
// work being done by then. The last body lets a thread write an end report into a pipe and prints
// what arrived, which shows how the thread is traced to its test. The bodies share no state.
void soft_check_goes_on() {
    TestThread([] {
        QOR_SOFT_CHECK_EQ(1, 2, "soft on a thread");
        std::cout << "the thread went on\n";
    });
}
// The failed check leaves the thread's function before its print, while the test continues after
// the join. Joining first also fixes the order of the output: the failure report, then "the test
// went on".
void fatal_check_ends_only_the_thread() {
    TestThread thread([] {
        QOR_CHECK_MSG(false, "fatal on a thread");
        std::cout << "never printed\n";
    });
    thread.join();
    std::cout << "the test went on\n";
}
void skip_on_a_thread() {
    TestThread([] { harness::skip("no device"); });
}
// The soft failure is recorded before the skip arrives, and it wins: the expected result is Failed
// with "bad first", not Ignored.
void skip_after_a_soft_failure() {
    QOR_SOFT_CHECK_MSG(false, "bad first");
    TestThread([] { harness::skip("too late"); });
}
void exception_on_a_thread() {
    TestThread([] { throw std::runtime_error("thrown on a thread"); });
}
// std::async knows nothing of the test, so in_this_test wraps the function to tie its thread to
// it. The call to get() waits for that thread before the test ends.
void check_in_async() {
    std::async(std::launch::async, harness::in_this_test([] { QOR_CHECK_MSG(false, "in async"); }))
        .get();
}
// The inner thread is started from a thread, not from the test's own, so the tie to the test has
// to be passed on twice.
void thread_of_a_thread() {
    TestThread([] { TestThread([] { QOR_CHECK_MSG(false, "two threads down"); }); });
}
// The join puts "first 1" before "second"; without it the two threads could print in either order.
// The trailing 1 is handed to the lambda as n.
void threads_that_pass() {
    TestThread first([](int n) { std::cout << "first " << n << '\n'; }, 1);
    first.join();
    TestThread([] { std::cerr << "second\n"; });
}

QOR_TEST(checks_skips_and_output_of_a_tests_threads_are_the_tests, .module = "thread::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        harness::TestDesc test;
        TestResult result;
        std::string_view message;  // the failure message, or the skip's reason
        std::string_view output;   // found in the output
        std::string_view absent;   // not found in it
    };
    const Case cases[] = {
        {desc_of("t::soft", &soft_check_goes_on), TestResult::Failed,
         "assertion `left == right` failed: soft on a thread\n  left: 1\n right: 2\n"
         " left expression: 1\nright expression: 2",
         "the thread went on\n", ""},
        {desc_of("t::fatal", &fatal_check_ends_only_the_thread), TestResult::Failed,
         "fatal on a thread", "fatal on a thread\nthe test went on\n", "never printed"},
        {desc_of("t::skip", &skip_on_a_thread), TestResult::Ignored, "no device", "", ""},
        {desc_of("t::skip_late", &skip_after_a_soft_failure), TestResult::Failed, "bad first", "",
         ""},
        {desc_of("t::exception", &exception_on_a_thread), TestResult::Failed,
         "the test threw an exception of type std::runtime_error: \"thrown on a thread\"", "", ""},
        {desc_of("t::async", &check_in_async), TestResult::Failed, "in async", "", ""},
        {desc_of("t::nested", &thread_of_a_thread), TestResult::Failed, "two threads down",
         "\nthread 't::nested' (", ""},
        {desc_of("t::passes", &threads_that_pass), TestResult::Ok, "", "first 1\nsecond\n", ""},
    };
    // A new CaptureScope for each case ends with the case. Soft checks let the remaining cases run
    // after one has gone wrong.
    for (const auto& c : cases) {
        const CaptureScope capture;
        const auto outcome = run_captured(c.test, true);
        QOR_SOFT_CHECK_MSG(outcome.result == c.result, "{}: result {}", c.test.name,
                           static_cast<int>(outcome.result));
        // An ignored test carries its text in ignore_reason, and the other results carry theirs in
        // failure_message, which is empty for a pass.
        const auto& message =
            c.result == TestResult::Ignored ? outcome.ignore_reason : outcome.failure_message;
        QOR_SOFT_CHECK_EQ(message, c.message, "{}", c.test.name);
        QOR_SOFT_CHECK_MSG(outcome.output.find(c.output) != std::string::npos,
                           "{}: {} not in the output {}", c.test.name, harness::quoted(c.output),
                           harness::quoted(outcome.output));
        // An empty text is found in any string, so an empty `absent` has to be let through before
        // the search.
        QOR_SOFT_CHECK_MSG(c.absent.empty() || outcome.output.find(c.absent) == std::string::npos,
                           "{}: {} in the output", c.test.name, harness::quoted(c.absent));
    }
}

// What an end of the process on a thread of the test would report, read from a pipe.
void reports_an_end_from_a_renamed_thread() {
    TestThread([] {
        // A name no running test has: only the context tells whose thread this is.
        pthread_setname_np(pthread_self(), "renamed");
        // The pipe lets one thread write the report and read it back: the short text waits in the
        // pipe's buffer until the read.
        int ends[2] = {-1, -1};
        QOR_CHECK_EQ(::pipe2(ends, O_CLOEXEC), 0);
        write_unexpected_end(ends[1], {"the process exited"}, EndCause::ThisThread);
        ::close(ends[1]);
        // Zero-filled and read with one byte to spare, so the text is terminated however much
        // arrives.
        char text[256] = {};
        QOR_CHECK(::read(ends[0], text, sizeof text - 1) > 0);
        ::close(ends[0]);
        std::cout << text;
    });
}

QOR_TEST(an_end_on_a_tests_thread_names_the_test, .module = "thread::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto test = desc_of("t::whose_end", &reports_an_end_from_a_renamed_thread);
    const CaptureScope capture;
    const auto outcome = run_captured(test, true);
    // The thread has been renamed, so the test's name in this line can come only from the context
    // that the thread carries.
    QOR_CHECK_MSG(
        outcome.output.starts_with("error: the process exited during test(s) t::whose_end"),
        "got: {}", outcome.output);
}

}  // namespace
