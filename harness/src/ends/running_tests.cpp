/*
 * Tracks running tests in one process-wide table, and the test each thread acts for in a
 * thread-local id. A RunningTest adds its entry and sets the id when built, and undoes both when
 * destroyed. Changes to the table hold its mutex and rewrite the record file if one is set.
 */
#include "running_tests.hpp"

#include <unistd.h>

#include <string>
#include <utility>

namespace harness::detail {

RunningTable& RunningTable::instance() {
    static auto* const table = new RunningTable;
    return *table;
}

std::uint64_t RunningTable::add(const TestDesc& test, const CaptureBuffer& output) {
    const std::lock_guard lock(mutex_);
    // Ids are not reused, so a thread still carrying a finished test's id matches no later entry.
    const std::uint64_t id = next_id_++;
    entries_.push_back({id, &test, &output, std::chrono::steady_clock::now()});
    write_record();
    return id;
}

void RunningTable::remove(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const RunningEntry& entry) { return entry.id == id; });
    write_record();
}

void RunningTable::record_into(int fd) {
    const std::lock_guard lock(mutex_);
    record_fd_ = fd;
    write_record();
}

void RunningTable::write_record() {
    if (record_fd_ < 0) {
        return;
    }
    std::string names;
    for (const RunningEntry& entry : entries_) {
        names.append(entry.test->name).push_back('\n');
    }
    // The record is a help to whoever reads it after a kill: a failed write leaves the
    // marker, which is the proof, as it is.
    static_cast<void>(::pwrite(record_fd_, names.data(), names.size(), 0));
    // Cuts off the tail of a longer earlier list: going from "a\nb\n" to "b\n" overwrites only 2
    // of 4 bytes.
    static_cast<void>(::ftruncate(record_fd_, static_cast<off_t>(names.size())));
}

namespace {

thread_local std::uint64_t this_threads_test = NO_RUNNING_ID;

}  // namespace

RunningTest::RunningTest(const TestDesc& test, const CaptureBuffer& output)
    : id_(RunningTable::instance().add(test, output)),
      outer_(std::exchange(this_threads_test, id_)) {}

RunningTest::~RunningTest() {
    this_threads_test = outer_;
    RunningTable::instance().remove(id_);
}

std::uint64_t running_id_of_this_thread() {
    return this_threads_test;
}

std::uint64_t exchange_running_id_of_this_thread(std::uint64_t id) {
    return std::exchange(this_threads_test, id);
}

}  // namespace harness::detail
