#include "execute.hpp"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "capture.hpp"
#include "harness/check.hpp"

namespace harness::runner {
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

void set_os_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes of a thread's name.
    const std::string truncated(name.substr(0, 15));
    pthread_setname_np(pthread_self(), truncated.c_str());
}

struct Finished {
    std::size_t index = 0;
    TestOutcome outcome;
};

// What the main thread and the test threads share.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Finished> finished;
    std::map<std::size_t, Clock::time_point> started;  // by plan index, set by the test's thread
};

TestOutcome run_captured(const TestDesc& test, bool capture) {
    TestOutcome outcome;
    outcome.desc = &test;
    // A test run on the main thread finds the state of an enclosing run there.
    const auto outer_name = std::exchange(current_test_name, test.name);
    std::string* const outer_capture = set_thread_capture(capture ? &outcome.output : nullptr);
    const auto begin = Clock::now();
    auto [result, failure_message] = run_test_body(test);
    outcome.duration = Clock::now() - begin;
    outcome.result = result;
    outcome.failure_message = std::move(failure_message);
    set_thread_capture(outer_capture);
    current_test_name = outer_name;
    return outcome;
}

// The outcome of a test whose function did not run; `why` is shown as its output.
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

RunSummary execute(const Selection& selection, const RunConfig& config, Reporter& reporter,
                   const std::function<bool()>& should_stop) {
    const auto run_begin = Clock::now();
    RunSummary summary;
    summary.filtered_out = selection.filtered_out;
    const std::size_t concurrency = std::max<std::size_t>(config.threads, 1);
    reporter.run_started({selection.tests.size(), concurrency, config.shuffle_seed});

    Board board;
    std::map<std::size_t, std::thread> threads;
    std::map<std::size_t, bool> warned;
    bool stop = should_stop();

    auto finish = [&](TestOutcome outcome) {
        if (outcome.result != TestResult::Ignored) {
            const auto& limits = config.thresholds.for_kind(outcome.desc->kind);
            outcome.time_level = outcome.duration >= limits.critical ? TimeLevel::Critical
                                 : outcome.duration >= limits.warn   ? TimeLevel::Warn
                                                                     : TimeLevel::Normal;
        }
        if (config.ensure_time && outcome.result == TestResult::Ok &&
            outcome.time_level == TimeLevel::Critical) {
            outcome.result = TestResult::TimeFailed;
        }
        switch (outcome.result) {
            case TestResult::Ok:
                ++summary.passed;
                break;
            case TestResult::Ignored:
                ++summary.ignored;
                break;
            case TestResult::Failed:
            case TestResult::TimeFailed:
                ++summary.failed;
                if (config.fail_fast) {
                    stop = true;
                }
                break;
        }
        reporter.test_finished(outcome);
        stop = stop || should_stop();
    };

    std::size_t next = 0;
    while (true) {
        while (!stop && next < selection.tests.size() && threads.size() < concurrency) {
            const std::size_t index = next++;
            const PlannedTest& planned = selection.tests[index];
            const TestDesc& test = *planned.desc;
            reporter.test_started(test);
            if (!planned.run) {
                finish(outcome_without_run(test, TestResult::Ignored, {}));
                continue;
            }
            if (config.in_main_thread) {
                finish(run_captured(test, config.capture));
                continue;
            }
            try {
                threads.emplace(index, std::thread([&board, &test, index, &config] {
                                    {
                                        const std::lock_guard lock(board.mutex);
                                        board.started[index] = Clock::now();
                                    }
                                    set_os_thread_name(test.name);
                                    TestOutcome outcome = run_captured(test, config.capture);
                                    {
                                        const std::lock_guard lock(board.mutex);
                                        board.finished.push_back({index, std::move(outcome)});
                                    }
                                    board.changed.notify_one();
                                }));
            } catch (const std::system_error& error) {
                const auto why =
                    fmt::format("could not start a thread for the test: {}", error.what());
                finish(outcome_without_run(test, TestResult::Failed, why));
            }
        }
        if (threads.empty()) {
            break;
        }

        std::deque<Finished> finished;
        std::vector<std::size_t> overdue;
        {
            std::unique_lock lock(board.mutex);
            // Wake for the next result or the earliest warning still due; a test whose
            // thread has not noted its start yet cannot be due before now + warn_after.
            auto deadline = Clock::time_point::max();
            if (concurrency > 1) {
                for (const auto& [index, thread] : threads) {
                    if (warned[index]) {
                        continue;
                    }
                    const auto it = board.started.find(index);
                    const auto start = it == board.started.end() ? Clock::now() : it->second;
                    deadline = std::min(deadline, start + config.warn_after);
                }
            }
            const auto has_result = [&] { return !board.finished.empty(); };
            if (deadline == Clock::time_point::max()) {
                board.changed.wait(lock, has_result);
            } else {
                board.changed.wait_until(lock, deadline, has_result);
            }
            finished.swap(board.finished);
            const auto now = Clock::now();
            if (concurrency > 1) {
                for (const auto& [index, start] : board.started) {
                    if (!warned[index] && now - start >= config.warn_after) {
                        overdue.push_back(index);
                    }
                }
            }
        }
        for (auto& done : finished) {
            threads.at(done.index).join();
            threads.erase(done.index);
            warned[done.index] = true;
            {
                const std::lock_guard lock(board.mutex);
                board.started.erase(done.index);
            }
            finish(std::move(done.outcome));
        }
        for (const std::size_t index : overdue) {
            if (threads.contains(index) && !warned[index]) {
                warned[index] = true;
                reporter.test_timeout(*selection.tests[index].desc);
                stop = stop || should_stop();
            }
        }
    }

    summary.duration = Clock::now() - run_begin;
    reporter.run_finished(summary);
    return summary;
}

}  // namespace harness::runner
