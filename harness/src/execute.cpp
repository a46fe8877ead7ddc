#include "execute.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "capture.hpp"
#include "harness/interrupt.hpp"
#include "invoke.hpp"
#include "thread_slots.hpp"
#include "verdict.hpp"

namespace harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Finished {
    std::size_t slot = 0;
    TestOutcome outcome;
};

// What the main thread learns in one wait.
struct News {
    std::deque<Finished> finished;
    std::vector<std::size_t> overdue;  // watched slots whose test runs past the warning time
};

// A test running on a thread of its own: its slot, and when its thread started it.
struct Running {
    std::size_t index = 0;  // in the plan
    bool busy = false;
    bool warned = false;
    // Clock ticks, written by the test's thread without a lock; 0 until then.
    std::atomic<Clock::rep> started{0};
    ThreadSlot thread;
};

// Where the test threads leave their outcome for the main thread. The main thread sleeps
// on a futex word that each post moves on, woken only when it sleeps: a condition
// variable would add a wake-up of its mutex to every wait.
class Mailbox {
  public:
    void post_finished(std::size_t slot, TestOutcome outcome) {
        {
            const std::lock_guard lock(mutex_);
            finished_.push_back({slot, std::move(outcome)});
        }
        posts_.fetch_add(1);
        if (sleeping_.load() > 0) {
            futex(FUTEX_WAKE_PRIVATE, 1, nullptr);
        }
    }

    // Waits for the next outcome or, when a warning time is given, for the first running
    // test not yet warned about to pass it. A test whose thread has not noted its start
    // yet cannot be due before now + warn_after.
    News wait(std::span<Running> running, std::optional<std::chrono::milliseconds> warn_after) {
        auto deadline = Clock::time_point::max();
        if (warn_after) {
            for (const Running& test : running) {
                if (test.busy && !test.warned) {
                    deadline = std::min(deadline, start_of(test) + *warn_after);
                }
            }
        }
        News news;
        for (;;) {
            const std::uint32_t seen = posts_.load();
            {
                const std::lock_guard lock(mutex_);
                news.finished.swap(finished_);
            }
            if (!news.finished.empty() || Clock::now() >= deadline) {
                break;
            }
            sleep_unless_moved(seen, deadline);
        }
        if (warn_after) {
            const auto now = Clock::now();
            for (std::size_t slot = 0; slot < running.size(); ++slot) {
                const Running& test = running[slot];
                const auto started = test.started.load(std::memory_order_relaxed);
                if (test.busy && !test.warned && started != 0 &&
                    now - Clock::time_point(Clock::duration(started)) >= *warn_after) {
                    news.overdue.push_back(slot);
                }
            }
        }
        return news;
    }

  private:
    static Clock::time_point start_of(const Running& test) {
        const auto started = test.started.load(std::memory_order_relaxed);
        return started == 0 ? Clock::now() : Clock::time_point(Clock::duration(started));
    }

    long futex(int operation, std::uint32_t value, const timespec* until) {
        return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&posts_), operation, value,
                         until, nullptr, FUTEX_BITSET_MATCH_ANY);
    }

    // Sleeps until a post after `seen`, or the deadline (steady_clock is CLOCK_MONOTONIC).
    void sleep_unless_moved(std::uint32_t seen, Clock::time_point deadline) {
        timespec until{};
        const bool timed = deadline != Clock::time_point::max();
        if (timed) {
            const auto since = deadline.time_since_epoch();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
            until.tv_sec = static_cast<time_t>(seconds.count());
            until.tv_nsec = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        }
        sleeping_.fetch_add(1);
        // The kernel sleeps only while the word still holds `seen`: a post in between
        // returns at once.
        futex(FUTEX_WAIT_BITSET_PRIVATE, seen, timed ? &until : nullptr);
        sleeping_.fetch_sub(1);
    }

    std::mutex mutex_;
    std::deque<Finished> finished_;
    std::atomic<std::uint32_t> posts_{0};
    std::atomic<int> sleeping_{0};
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
};

// One call of execute(): the plan, the running tests and the summary so far.
class Scheduler {
  public:
    Scheduler(const Selection& selection, const ExecuteConfig& config, Reporter& reporter,
              const std::function<bool()>& should_stop)
        : selection_(selection),
          config_(config),
          reporter_(reporter),
          should_stop_(should_stop),
          concurrency_(std::max<std::size_t>(config.threads, 1)),
          // One slot more than may be busy: the next test starts on another slot than
          // the one whose thread is ending, which is joined afterwards.
          running_(std::min(concurrency_ + 1, selection.tests.size())) {}

    RunSummary run() {
        const auto run_begin = Clock::now();
        summary_.filtered_out = selection_.filtered_out;
        reporter_.run_started({.test_count = selection_.tests.size(),
                               .concurrency = concurrency_,
                               .shuffle_seed = config_.shuffle_seed,
                               .filtered_out = selection_.filtered_out});
        stop_ = should_stop_();
        start_ready();
        while (busy_ > 0) {
            take(mailbox_.wait(
                running_, concurrency_ > 1 ? std::optional(config_.warn_after) : std::nullopt));
            start_ready();
            join_ended();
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
    struct ThreadStart {
        Scheduler* scheduler;
        std::size_t slot;
    };

    // Starts tests in plan order while threads are free and nothing asked to stop. An
    // exclusive test waits for the running ones to end, and the next waits for it.
    void start_ready() {
        while (!stop_ && next_ < selection_.tests.size() && busy_ < concurrency_ &&
               !exclusive_running_) {
            const PlannedTest& next = selection_.tests[next_];
            const bool exclusive = next.will_run && next.desc->exclusive;
            if (exclusive && busy_ > 0) {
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
            exclusive_running_ = false;
            finish(outcome_without_run(test, TestResult::Ignored, {}));
            return;
        }
        if (config_.in_main_thread) {
            exclusive_running_ = false;
            finish(run_captured(test, config_.capture));
            return;
        }
        const std::size_t slot = free_slot();
        Running& running = running_[slot];
        running.index = index;
        running.warned = false;
        running.started.store(0, std::memory_order_relaxed);
        starts_[slot] = {this, slot};
        const auto started = running.thread.start(&Scheduler::run_on_thread, &starts_[slot]);
        if (!started) {
            exclusive_running_ = false;
            const auto why =
                fmt::format("could not start a thread for the test: {}", started.error().message);
            finish(outcome_without_run(test, TestResult::Failed, why));
            return;
        }
        running.busy = true;
        ++busy_;
    }

    // On the test's own thread.
    static void run_on_thread(void* start) {
        const auto [scheduler, slot] = *static_cast<ThreadStart*>(start);
        Running& running = scheduler->running_[slot];
        running.started.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        const TestDesc& test = *scheduler->selection_.tests[running.index].desc;
        set_os_thread_name(test.name);
        scheduler->mailbox_.post_finished(slot, run_captured(test, scheduler->config_.capture));
    }

    // The free slot after the one used last: the one whose thread ended longest ago.
    std::size_t free_slot() {
        for (std::size_t step = 1; step <= running_.size(); ++step) {
            const std::size_t slot = (last_slot_ + step) % running_.size();
            if (!running_[slot].busy) {
                last_slot_ = slot;
                return slot;
            }
        }
        return 0;  // not reached: a test starts only while a slot is free
    }

    // The threads whose tests have finished, joined once the next tests have started: by
    // then they have most often ended, and the join costs no system call. None is left
    // unjoined while the main thread waits (a sanitizer counts such a thread as leaked
    // when a test ends the process).
    void join_ended() {
        for (const std::size_t slot : ended_) {
            running_[slot].thread.join();
        }
        ended_.clear();
    }

    void take(News news) {
        for (auto& done : news.finished) {
            running_[done.slot].busy = false;
            ended_.push_back(done.slot);
            --busy_;
            exclusive_running_ = false;
            finish(std::move(done.outcome));
        }
        for (const std::size_t slot : news.overdue) {
            Running& running = running_[slot];
            if (running.busy && !running.warned) {
                running.warned = true;
                reporter_.test_running_long(*selection_.tests[running.index].desc,
                                            config_.warn_after);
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
    // Destroyed first: each slot joins its last thread, which may still be ending.
    std::vector<Running> running_;  // by slot
    std::vector<ThreadStart> starts_ = std::vector<ThreadStart>(running_.size());
    std::size_t busy_ = 0;
    std::size_t last_slot_ = 0;
    std::vector<std::size_t> ended_;  // slots whose thread is ending, not joined yet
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
