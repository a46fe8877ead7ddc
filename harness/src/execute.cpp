#include "execute.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "capture.hpp"
#include "ends/alternate_stack.hpp"
#include "harness/interrupt.hpp"
#include "invoke.hpp"
#include "verdict.hpp"

namespace harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Finished {
    std::size_t index = 0;  // in the plan
    TestOutcome outcome;
};

// What the main thread learns in one wait.
struct News {
    std::deque<Finished> finished;
    std::vector<std::size_t> overdue;  // watched tests now running past the warning time
};

// Where the test threads leave word for the main thread: when each test started, and
// its outcome once it has finished.
class Mailbox {
  public:
    void post_start(std::size_t index) {
        const std::lock_guard lock(mutex_);
        started_[index] = Clock::now();
    }

    void post_finished(std::size_t index, TestOutcome outcome) {
        {
            const std::lock_guard lock(mutex_);
            finished_.push_back({index, std::move(outcome)});
        }
        changed_.notify_one();
    }

    // Waits for the next outcome or, when a warning time is given, for the first of the
    // `watched` tests to pass it. A test whose thread has not posted its start yet
    // cannot be due before now + warn_after.
    News wait(const std::vector<std::size_t>& watched,
              std::optional<std::chrono::milliseconds> warn_after) {
        std::unique_lock lock(mutex_);
        auto deadline = Clock::time_point::max();
        if (warn_after) {
            for (const std::size_t index : watched) {
                const auto it = started_.find(index);
                const auto start = it == started_.end() ? Clock::now() : it->second;
                deadline = std::min(deadline, start + *warn_after);
            }
        }
        const auto has_result = [&] { return !finished_.empty(); };
        if (deadline == Clock::time_point::max()) {
            changed_.wait(lock, has_result);
        } else {
            changed_.wait_until(lock, deadline, has_result);
        }
        News news;
        news.finished.swap(finished_);
        if (warn_after) {
            const auto now = Clock::now();
            for (const std::size_t index : watched) {
                const auto it = started_.find(index);
                if (it != started_.end() && now - it->second >= *warn_after) {
                    news.overdue.push_back(index);
                }
            }
        }
        return news;
    }

    void forget(std::size_t index) {
        const std::lock_guard lock(mutex_);
        started_.erase(index);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Finished> finished_;
    std::map<std::size_t, Clock::time_point> started_;  // by plan index
};

// One call of execute(): the plan, the running threads and the summary so far.
class Scheduler {
  public:
    Scheduler(const Selection& selection, const ExecuteConfig& config, Reporter& reporter,
              const std::function<bool()>& should_stop)
        : selection_(selection),
          config_(config),
          reporter_(reporter),
          should_stop_(should_stop),
          concurrency_(std::max<std::size_t>(config.threads, 1)) {}

    RunSummary run() {
        const auto run_begin = Clock::now();
        summary_.filtered_out = selection_.filtered_out;
        reporter_.run_started({.test_count = selection_.tests.size(),
                               .concurrency = concurrency_,
                               .shuffle_seed = config_.shuffle_seed,
                               .filtered_out = selection_.filtered_out});
        stop_ = should_stop_();
        start_ready();
        while (!threads_.empty()) {
            take(mailbox_.wait(
                unwarned(), concurrency_ > 1 ? std::optional(config_.warn_after) : std::nullopt));
            start_ready();
        }
        for (; next_ < selection_.tests.size(); ++next_) {
            ++summary_.not_run;
            reporter_.test_not_run(*selection_.tests[next_].desc);
        }
        summary_.duration = Clock::now() - run_begin;
        reporter_.run_finished(summary_);
        return summary_;
    }

  private:
    // Starts tests in plan order while threads are free and nothing asked to stop. An
    // exclusive test waits for the running ones to end, and the next waits for it.
    void start_ready() {
        while (!stop_ && next_ < selection_.tests.size() && threads_.size() < concurrency_ &&
               !exclusive_running_) {
            const PlannedTest& next = selection_.tests[next_];
            const bool exclusive = next.will_run && next.desc->exclusive;
            if (exclusive && !threads_.empty()) {
                return;
            }
            exclusive_running_ = exclusive;
            start(next_++);
        }
    }

    void start(std::size_t index) {
        const PlannedTest& planned = selection_.tests[index];
        const TestDesc& test = *planned.desc;
        reporter_.test_started(test);
        if (!planned.will_run) {
            finish(outcome_without_run(test, TestResult::Ignored, {}));
            return;
        }
        if (config_.in_main_thread) {
            finish(run_captured(test, config_.capture));
            return;
        }
        try {
            threads_.emplace(index, std::thread([this, &test, index] {
                                 const AlternateSignalStack signal_stack;
                                 mailbox_.post_start(index);
                                 set_os_thread_name(test.name);
                                 mailbox_.post_finished(index, run_captured(test, config_.capture));
                             }));
        } catch (const std::system_error& error) {
            const auto why = fmt::format("could not start a thread for the test: {}", error.what());
            finish(outcome_without_run(test, TestResult::Failed, why));
        }
    }

    // The running tests not yet warned about.
    std::vector<std::size_t> unwarned() const {
        std::vector<std::size_t> watched;
        for (const auto& [index, thread] : threads_) {
            if (!warned_.contains(index)) {
                watched.push_back(index);
            }
        }
        return watched;
    }

    void take(News news) {
        for (auto& done : news.finished) {
            threads_.at(done.index).join();
            threads_.erase(done.index);
            exclusive_running_ = false;
            mailbox_.forget(done.index);
            finish(std::move(done.outcome));
        }
        for (const std::size_t index : news.overdue) {
            if (threads_.contains(index) && warned_.insert(index).second) {
                reporter_.test_running_long(*selection_.tests[index].desc, config_.warn_after);
                stop_ = stop_ || should_stop_();
            }
        }
    }

    void finish(TestOutcome outcome) {
        // A test cut short by an interrupt is neither reported nor followed by another.
        stop_if_interrupted();
        const Verdict verdict = judge(outcome.result, outcome.desc->kind, outcome.duration,
                                      config_.thresholds, config_.ensure_time);
        outcome.result = verdict.result;
        outcome.time_level = verdict.time_level;
        tally(summary_, outcome.result);
        if (config_.fail_fast && is_failure(outcome.result)) {
            stop_ = true;
        }
        reporter_.test_finished(outcome);
        stop_ = stop_ || should_stop_();
    }

    const Selection& selection_;
    const ExecuteConfig& config_;
    Reporter& reporter_;
    const std::function<bool()>& should_stop_;
    const std::size_t concurrency_;
    Mailbox mailbox_;
    std::map<std::size_t, std::thread> threads_;  // by plan index
    std::set<std::size_t> warned_;
    std::size_t next_ = 0;
    bool stop_ = false;
    bool exclusive_running_ = false;  // runs alone: nothing starts beside it
    RunSummary summary_;
};

}  // namespace

RunSummary execute(const Selection& selection, const ExecuteConfig& config, Reporter& reporter,
                   const std::function<bool()>& should_stop) {
    const NestedRun nested;
    return Scheduler(selection, config, reporter, should_stop).run();
}

}  // namespace harness::detail
