#pragma once
// The tests running at this moment, each with its output so far: what the report of an
// unexpected end of the process (an exit that a test made, a fatal signal, an
// interrupt) names and shows.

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
};

// Every running test of the process, in the order they started. Never destroyed: an
// exit handler reads it after static destructors may have run.
class RunningTable {
  public:
    static RunningTable& instance();

    std::uint64_t add(const TestDesc& test, const CaptureBuffer& output);
    void remove(std::uint64_t id);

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

    std::mutex mutex_;
    std::uint64_t next_id_ = 0;
    std::vector<RunningEntry> entries_;
};

// Counts `test` among the running tests for as long as it lives; `output` is its capture.
class RunningTest {
  public:
    RunningTest(const TestDesc& test, const CaptureBuffer& output);
    ~RunningTest();
    RunningTest(const RunningTest&) = delete;
    RunningTest& operator=(const RunningTest&) = delete;

  private:
    std::uint64_t id_;
};

}  // namespace harness::detail
