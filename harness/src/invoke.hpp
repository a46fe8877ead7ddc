#pragma once
// Invoking one test on the calling thread: its function called, a failure reported on
// its error stream, its output captured and its time taken.

#include <string>

#include "harness/check.hpp"
#include "harness/registration.hpp"
#include "interfaces/outcome.hpp"

namespace harness::detail {

struct BodyResult {
    TestResult result = TestResult::Ok;
    std::string failure_message{};  // why the test failed; empty when it did not
    std::string ignore_reason{};    // why a test that skipped itself did
};

class TestContext;

// Runs the test's function, writing a failure report into the test's output for each
// check that fails (a soft check's when it fails, a fatal one's when it stops the test,
// on the test's thread or on one that carries its context), and judges the result
// against the test's expected-failure mode; a test that skipped itself (harness::skip)
// with no failed check is ignored. Ends the context.
BodyResult run_test_body(TestContext& context);

// Inside a catch block: records the exception being handled as the test's failure (a
// failed check at its position, another exception at the test's) or its skip.
void record_escaped(TestContext& context);

// run_test_body with the thread's output captured into the outcome (when `capture`)
// and the time taken; the thread's earlier capture is given back afterwards.
TestOutcome run_captured(const TestDesc& test, bool capture);

// The outcome of a test whose function did not run; `why` is shown as its output.
TestOutcome outcome_without_run(const TestDesc& test, TestResult result, std::string why);

// Names the calling thread after the test, as far as the system keeps it.
void set_os_thread_name(std::string_view name);

}  // namespace harness::detail
