#include "invoke.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture.hpp"
#include "ends/running_tests.hpp"
#include "harness/check.hpp"
#include "qor/text/display.hpp"

namespace harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

thread_local std::string_view current_test_name;

// A message as every report shows it. Messages carry texts from outside the program (a
// tool's output, an exception's what(), a value a check compares): what could steer a
// terminal is escaped here, where every message of a test passes.
std::string shown(std::string_view message) {
    return qor::text::display_form(message, qor::text::Layout::Lines);
}

void write_failure_report(std::string_view file, unsigned line, unsigned column,
                          std::string_view message) {
    std::cerr << fmt::format("\nthread '{}' ({}) failed at {}:{}:{}:\n{}\n", current_test_name,
                             ::gettid(), file, line, column, shown(message));
}

// What the failure report of a failed check shows: its message, then the contexts open
// where it failed.
std::string reported(const Failure& failure) {
    return failure.context().empty() ? failure.message()
                                     : failure.message() + "\n" + failure.context();
}

// What the reports for machines show of it (the test's failure message): the same, and
// what the message's form has no room for.
std::string in_full(const Failure& failure) {
    return failure.details().empty() ? reported(failure)
                                     : reported(failure) + "\n" + failure.details();
}

// The messages of the running test's failed soft checks; null on a thread that runs
// no test.
thread_local std::vector<std::string>* soft_failures = nullptr;

// How a test's function ended.
struct Ending {
    std::vector<std::string> failures;  // each failed check's message, in order
    std::optional<std::string> skip_reason;
};

Ending invoke(const TestDesc& test) {
    const SourcePosition& own = test.position;
    Ending ending;
    // A test run on the main thread finds the soft failures of an enclosing test there.
    std::vector<std::string>* const outer = std::exchange(soft_failures, &ending.failures);
    try {
        test.run();
    } catch (const SkipTest& skip) {
        ending.skip_reason = shown(skip.reason());
    } catch (const Failure& failure) {
        const auto& where = failure.where();
        write_failure_report(where.file_name(), where.line(), where.column(), reported(failure));
        ending.failures.push_back(in_full(failure));
    } catch (const std::exception& error) {
        // Not a check of the test's own: the report says what was thrown, at the test.
        ending.failures.push_back(fmt::format("the test threw an exception of type {}: {}",
                                              current_exception_type(),
                                              harness::quoted(error.what())));
        write_failure_report(own.file, own.start_line, own.start_col, ending.failures.back());
    } catch (...) {
        ending.failures.push_back(
            fmt::format("the test threw an exception of type {}", current_exception_type()));
        write_failure_report(own.file, own.start_line, own.start_col, ending.failures.back());
    }
    soft_failures = outer;
    return ending;
}

// The failure message of a test whose checks failed: each check's, an empty line
// between them; nothing when none failed.
std::optional<std::string> failure_of(const std::vector<std::string>& failures) {
    if (failures.empty()) {
        return std::nullopt;
    }
    return fmt::format("{}", fmt::join(failures, "\n\n"));
}

}  // namespace

void record_soft_failure(const Failure& failure) {
    if (soft_failures == nullptr) {
        throw failure;
    }
    const auto& where = failure.where();
    write_failure_report(where.file_name(), where.line(), where.column(), reported(failure));
    soft_failures->push_back(in_full(failure));
}

BodyResult run_test_body(const TestDesc& test) {
    auto ending = invoke(test);
    // A skip counts only when no check failed before it.
    if (ending.skip_reason && ending.failures.empty()) {
        return {.result = TestResult::Ignored, .ignore_reason = std::move(*ending.skip_reason)};
    }
    const auto failure = failure_of(ending.failures);
    const auto not_failed = [] {
        std::cerr << "note: test did not fail as expected\n";
        return BodyResult{.result = TestResult::Failed,
                          .failure_message = "test did not fail as expected"};
    };
    switch (test.expect_failure) {
        case ExpectFailure::No:
            return failure ? BodyResult{.result = TestResult::Failed,
                                        .failure_message = shown(*failure)}
                           : BodyResult{};
        case ExpectFailure::Yes:
            return failure ? BodyResult{} : not_failed();
        case ExpectFailure::YesWithMessage:
            if (!failure) {
                return not_failed();
            }
            if (failure->find(test.expected_message) == std::string::npos) {
                std::cerr << fmt::format(
                    "note: the failure message does not contain the expected text\n"
                    "      message: {}\n expected text: {}\n",
                    harness::quoted(*failure), harness::quoted(test.expected_message));
                return {
                    .result = TestResult::Failed,
                    .failure_message = "the failure message does not contain the expected text " +
                                       harness::quoted(test.expected_message)};
            }
            return {};
    }
    return {.result = TestResult::Failed, .failure_message = "unknown expected-failure mode"};
}

TestOutcome run_captured(const TestDesc& test, bool capture) {
    TestOutcome outcome;
    outcome.desc = &test;
    CaptureBuffer output;
    const RunningTest running(test, output);
    // A test run on the main thread finds the state of an enclosing run there.
    const auto outer_name = std::exchange(current_test_name, test.name);
    CaptureBuffer* const outer_capture = set_thread_capture(capture ? &output : nullptr);
    const auto begin = Clock::now();
    auto [result, failure_message, ignore_reason] = run_test_body(test);
    outcome.duration = Clock::now() - begin;
    outcome.result = result;
    outcome.failure_message = std::move(failure_message);
    outcome.ignore_reason = std::move(ignore_reason);
    set_thread_capture(outer_capture);
    current_test_name = outer_name;
    outcome.output = output.take();
    return outcome;
}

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
    pthread_setname_np(pthread_self(), truncated.c_str());
}

}  // namespace harness::detail
