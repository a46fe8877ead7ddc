/*
 * Holds one process-wide pointer to the reports to finish and, when the run is cut short, hands
 * them a view of the running tests. The reports call back into that view to walk the tests. It
 * borrows both the cause and the table's entries, so it must not be kept after finish_cut_short()
 * returns.
 */
#include "cut_short_reports.hpp"

#include <atomic>
#include <chrono>
#include <vector>

#include "running_tests.hpp"

namespace harness::detail {
namespace {

std::atomic<CutShortReports*> registered{nullptr};

// The running tests of the table, read under its lock.
class RunningAtTheEnd final : public CutShort {
  public:
    RunningAtTheEnd(std::string_view cause, const std::vector<RunningEntry>* entries)
        : cause_(cause), entries_(entries) {}

    std::string_view cause() const override { return cause_; }
    std::size_t running_count() const override {
        return entries_ == nullptr ? 0 : entries_->size();
    }

  private:
    void visit_running(void (*visit)(void* context, const CutShortTest& test),
                       void* context) const override {
        if (entries_ == nullptr) {
            return;
        }
        // Read once, so that the times of all tests are measured to the same instant.
        const auto now = std::chrono::steady_clock::now();
        for (const RunningEntry& entry : *entries_) {
            entry.output->visit_so_far([&](std::string_view output) {
                visit(context, {*entry.test, output, now - entry.started});
            });
        }
    }

    std::string_view cause_;
    const std::vector<RunningEntry>* entries_;
};

}  // namespace

// Registers only over null: a nested run finds the outer pointer, keeps registered_ false, and so
// its destructor leaves the outer registration alone.
ScopedCutShortReports::ScopedCutShortReports(CutShortReports& reports) {
    CutShortReports* none = nullptr;
    registered_ = registered.compare_exchange_strong(none, &reports);
}

ScopedCutShortReports::~ScopedCutShortReports() {
    if (registered_) {
        registered.store(nullptr);
    }
}

void finish_cut_short_reports(std::string_view cause) {
    CutShortReports* const reports = registered.load();
    if (reports == nullptr) {
        return;
    }
    const bool read = RunningTable::instance().try_visit(
        [&](const auto& entries) { reports->finish_cut_short(RunningAtTheEnd(cause, &entries)); });
    // Waiting for the table instead could deadlock, when a signal has interrupted the very thread
    // that holds its lock.
    if (!read) {
        reports->finish_cut_short(RunningAtTheEnd(cause, nullptr));
    }
}

}  // namespace harness::detail
