/*
 * Runs one test on the calling thread and turns whatever happens into an outcome. run_captured
 * creates the TestContext, times run_test_body inside it and takes the output at the end.
 * run_test_body calls the test, passes an escaping exception to record_escaped, then finishes the
 * context and judges the collected failures and skip against the test's expected-failure mode. The
 * context is the shared state: whatever should count in the verdict must be recorded there before
 * finish().
 */
#include "invoke.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture.hpp"
#include "ends/running_tests.hpp"
#include "harness/check.hpp"
#include "test_context.hpp"

namespace harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The failure message of a test whose checks failed: each check's, an empty line
// between them; nothing when none failed.
std::optional<std::string> failure_of(const std::vector<std::string>& failures) {
    if (failures.empty()) {
        return std::nullopt;
    }
    // A single failure comes back unchanged; "a" and "b" become "a", an empty line, then "b".
    return fmt::format("{}", fmt::join(failures, "\n\n"));
}

}  // namespace

void record_escaped(TestContext& context) {
    const SourcePosition& own = context.test().position;
    try {
        // Rethrows the exception in flight so that the handlers below can sort it by type; with
        // none being handled, this would call std::terminate.
        throw;
    } catch (const SkipTest& skip) {
        context.add_skip(skip.reason());
    } catch (const Failure& failure) {
        context.add_failure(failure);
    } catch (const std::exception& error) {
        // Not a check of the test's own: the report says what was thrown, at the test.
        context.add_failure(own.file, own.start_line, own.start_col,
                            fmt::format("the test threw an exception of type {}: {}",
                                        current_exception_type(), harness::quoted(error.what())));
    } catch (...) {
        context.add_failure(
            own.file, own.start_line, own.start_col,
            fmt::format("the test threw an exception of type {}", current_exception_type()));
    }
}

BodyResult run_test_body(TestContext& context) {
    const TestDesc& test = context.test();
    const SharingStreams streams;
    try {
        test.run();
    } catch (...) {
        record_escaped(context);
    }
    // Has to come before finish(): a failure added later would be absent from `ending` and would
    // not change the verdict.
    if (const auto replaced = streams.check_at_end()) {
        const SourcePosition& own = test.position;
        context.add_failure(own.file, own.start_line, own.start_col, *replaced);
    }
    auto ending = context.finish();
    // A skip counts only when no check failed before it.
    if (ending.skip_reason && ending.failures.empty()) {
        return {.result = TestResult::Ignored, .ignore_reason = std::move(*ending.skip_reason)};
    }
    const auto failure = failure_of(ending.failures);
    // The note goes into the test's output, the same reason into the result; both modes that
    // expect a failure share it.
    const auto not_failed = [&context] {
        context.write("note: test did not fail as expected\n");
        return BodyResult{.result = TestResult::Failed,
                          .failure_message = "test did not fail as expected"};
    };
    switch (test.expect_failure) {
        case ExpectFailure::No:
            return failure ? BodyResult{.result = TestResult::Failed, .failure_message = *failure}
                           : BodyResult{};
        case ExpectFailure::Yes:
            return failure ? BodyResult{} : not_failed();
        case ExpectFailure::YesWithMessage:
            if (!failure) {
                return not_failed();
            }
            // Searches the joined text, so the expected text may come from any of the failed
            // checks. An empty expected text matches every failure.
            if (failure->find(test.expected_message) == std::string::npos) {
                context.write(
                    fmt::format("note: the failure message does not contain the expected text\n"
                                "      message: {}\n expected text: {}\n",
                                harness::quoted(*failure), harness::quoted(test.expected_message)));
                return {
                    .result = TestResult::Failed,
                    .failure_message = "the failure message does not contain the expected text " +
                                       harness::quoted(test.expected_message)};
            }
            return {};
    }
    // Reached only when the mode holds none of the enumerators, since each case above returns.
    return {.result = TestResult::Failed, .failure_message = "unknown expected-failure mode"};
}

TestOutcome run_captured(const TestDesc& test, bool capture) {
    TestOutcome outcome;
    // Only the address is kept, so the TestDesc must outlive the outcome.
    outcome.desc = &test;
    // Shared with the threads the test starts, which may outlive it.
    const auto context = std::make_shared<TestContext>(test, capture);
    const RunningTest running(test, context->output());
    {
        // A test run on the main thread finds the state of an enclosing run there.
        const ContextScope scope(context, running_id_of_this_thread());
        const auto begin = Clock::now();
        auto [result, failure_message, ignore_reason] = run_test_body(*context);
        outcome.duration = Clock::now() - begin;
        outcome.result = result;
        outcome.failure_message = std::move(failure_message);
        outcome.ignore_reason = std::move(ignore_reason);
    }
    // Taken after the judgement, so the notes run_test_body writes are included; what a surviving
    // thread writes later is not in this outcome.
    outcome.output = context->output().take();
    return outcome;
}

// The duration stays zero. With `why` empty, the output and the failure message stay empty too.
TestOutcome outcome_without_run(const TestDesc& test, TestResult result, std::string why) {
    TestOutcome outcome;
    outcome.desc = &test;
    outcome.result = result;
    if (!why.empty()) {
        outcome.output = fmt::format("\n{}\n", why);
        outcome.failure_message = std::move(why);
    }
    return outcome;
}

void set_os_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes of a thread's name.
    const std::string truncated(name.substr(0, 15));
    // A longer name would make the call fail, not be cut, hence the shortened copy, which also
    // supplies the terminating null a string_view may lack.
    pthread_setname_np(pthread_self(), truncated.c_str());
}

}  // namespace harness::detail
