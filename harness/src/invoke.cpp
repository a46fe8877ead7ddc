#include "invoke.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "capture.hpp"
#include "harness/check.hpp"
#include "running.hpp"

namespace harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

thread_local std::string_view current_test_name;

void write_failure_report(std::string_view file, unsigned line, unsigned column,
                          std::string_view message) {
    std::cerr << fmt::format("\nthread '{}' ({}) failed at {}:{}:{}:\n{}\n", current_test_name,
                             ::gettid(), file, line, column, message);
}

// The failure message, or nothing when the test returned.
std::optional<std::string> invoke(const TestDesc& test) {
    const SourcePosition& own = test.position;
    try {
        test.run();
        return std::nullopt;
    } catch (const Failure& failure) {
        const auto& where = failure.where();
        write_failure_report(where.file_name(), where.line(), where.column(), failure.message());
        return failure.message();
    } catch (const std::exception& error) {
        write_failure_report(own.file, own.start_line, own.start_col, error.what());
        return std::string(error.what());
    } catch (...) {
        write_failure_report(own.file, own.start_line, own.start_col, "unknown exception");
        return std::string("unknown exception");
    }
}

}  // namespace

BodyResult run_test_body(const TestDesc& test) {
    const auto failure = invoke(test);
    const auto not_failed = [] {
        std::cerr << "note: test did not fail as expected\n";
        return BodyResult{TestResult::Failed, "test did not fail as expected"};
    };
    switch (test.expect_failure) {
        case ExpectFailure::No:
            return failure ? BodyResult{TestResult::Failed, *failure} : BodyResult{};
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
                return {TestResult::Failed,
                        "the failure message does not contain the expected text " +
                            harness::quoted(test.expected_message)};
            }
            return {};
    }
    return {TestResult::Failed, "unknown expected-failure mode"};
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
    auto [result, failure_message] = run_test_body(test);
    outcome.duration = Clock::now() - begin;
    outcome.result = result;
    outcome.failure_message = std::move(failure_message);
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
