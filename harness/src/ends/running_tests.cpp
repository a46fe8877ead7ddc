#include "running_tests.hpp"

namespace harness::detail {

RunningTable& RunningTable::instance() {
    static auto* const table = new RunningTable;
    return *table;
}

std::uint64_t RunningTable::add(const TestDesc& test, const CaptureBuffer& output) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    entries_.push_back({id, &test, &output});
    return id;
}

void RunningTable::remove(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const RunningEntry& entry) { return entry.id == id; });
}

RunningTest::RunningTest(const TestDesc& test, const CaptureBuffer& output)
    : id_(RunningTable::instance().add(test, output)) {}

RunningTest::~RunningTest() {
    RunningTable::instance().remove(id_);
}

}  // namespace harness::detail
