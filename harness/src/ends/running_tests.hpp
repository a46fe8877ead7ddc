#pragma once
// The tests running at this moment, each with its output so far: what the report of an
// unexpected end of the process (an exit that a test made, a fatal signal, an
// interrupt) names and shows.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "capture.hpp"
#include "harness/registration.hpp"
#include "signal_safe.hpp"

namespace harness::detail {

struct RunningEntry {
    std::uint64_t id = 0;
    const TestDesc* test = nullptr;
    const CaptureBuffer* output = nullptr;
    std::chrono::steady_clock::time_point started;
};

// What no entry's id is.
inline constexpr std::uint64_t NO_RUNNING_ID = ~std::uint64_t{0};

// Every running test of the process, in the order they started. Never destroyed: an
// exit handler reads it after static destructors may have run.
class RunningTable {
  public:
    static RunningTable& instance();

    std::uint64_t add(const TestDesc& test, const CaptureBuffer& output);
    void remove(std::uint64_t id);
    // From now on keeps the file open as `fd` holding the names of the running tests, a
    // line each, rewritten whenever a test starts or ends; -1 stops. Costs two system
    // calls per change, and only while asked for.
    void record_into(int fd);

    // Calls `visit(entries)` under the table's lock unless the lock stays taken (its
    // holder may be the very thread a signal interrupted): false then. Allocates nothing.
    template <class Visit>
    bool try_visit(Visit&& visit) {
        if (!try_lock_briefly(mutex_)) {
            return false;
        }
        const std::lock_guard lock(mutex_, std::adopt_lock);
        visit(static_cast<const std::vector<RunningEntry>&>(entries_));
        return true;
    }

  private:
    RunningTable() = default;

    void write_record();  // under the lock

    std::mutex mutex_;
    std::uint64_t next_id_ = 0;
    std::vector<RunningEntry> entries_;
    int record_fd_ = -1;
};

// Counts `test` among the running tests for as long as it lives, as the test of the
// calling thread; `output` is its capture.
class RunningTest {
  public:
    RunningTest(const TestDesc& test, const CaptureBuffer& output);
    ~RunningTest();
    RunningTest(const RunningTest&) = delete;
    RunningTest& operator=(const RunningTest&) = delete;

  private:
    std::uint64_t id_;
    std::uint64_t outer_;  // the thread's test before (a run nested in a test)
};

// The entry id of the test that the calling thread runs or acts for; NO_RUNNING_ID on a
// thread that runs none. Reads a thread-local variable only: a signal handler may call it.
std::uint64_t running_id_of_this_thread();
// Makes `id` the calling thread's test (a thread that a test started acts for it);
// returns the one before.
std::uint64_t exchange_running_id_of_this_thread(std::uint64_t id);

}  // namespace harness::detail
