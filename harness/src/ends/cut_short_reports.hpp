#pragma once
// The reports that a run still finishes when it is cut short (interfaces/cut_short.hpp):
// after its report on standard error, each end of the process that the run did not
// choose (an exit, a fatal signal, an interrupt) hands them the tests that were running.

#include <string_view>

#include "interfaces/cut_short.hpp"

namespace harness::detail {

// What the reports of a run do when it is cut short. May run inside a signal handler.
class CutShortReports {
  public:
    virtual void finish_cut_short(const CutShort& end) = 0;

  protected:
    ~CutShortReports() = default;
};

// Makes `reports` those that finish_cut_short_reports() finishes, for as long as it
// lives; only the outermost run's when runs nest.
class ScopedCutShortReports {
  public:
    explicit ScopedCutShortReports(CutShortReports& reports);
    ~ScopedCutShortReports();
    ScopedCutShortReports(const ScopedCutShortReports&) = delete;
    ScopedCutShortReports& operator=(const ScopedCutShortReports&) = delete;

  private:
    bool registered_ = false;
};

// Finishes the registered reports as cut short by `cause`, with the tests running now
// (none when the table of running tests cannot be read). Allocates nothing and only
// tries locks: a signal handler may call it.
void finish_cut_short_reports(std::string_view cause);

}  // namespace harness::detail
