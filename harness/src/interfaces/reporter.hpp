#pragma once
// The interface that receives the events of a run. The runner sends every event from
// the main thread, in the order in which things happen; a report format implements it
// (see reporters/).

#include <chrono>
#include <vector>

#include "cut_short.hpp"
#include "harness/registration.hpp"
#include "outcome.hpp"

namespace harness::detail {

class Reporter {
  public:
    virtual ~Reporter() = default;
    // Instead of a run (--list): the selected tests, in the order they would start.
    virtual void tests_listed(const std::vector<const TestDesc*>& tests) = 0;
    // Once, before any test starts.
    virtual void run_started(const RunStart& start) = 0;
    // When a test is taken from the plan, before it runs (an ignored one too).
    virtual void test_started(const TestDesc& test) = 0;
    // At most once per test, when it has been running for `running_for` while others
    // run beside it: a warning, not a result.
    virtual void test_running_long(const TestDesc& test, std::chrono::milliseconds running_for) = 0;
    // When a test has ended (or was ignored), with its judged outcome.
    virtual void test_finished(const TestOutcome& outcome) = 0;
    // After the last test has finished, for each selected test that never started
    // because the run stopped early (--fail-fast, a console that cannot be written).
    virtual void test_not_run(const TestDesc& test) = 0;
    // Once, after the last test has finished.
    virtual void run_finished(const RunSummary& summary) = 0;
    // Instead of the events above, once the run is cut short (cut_short.hpp): writes to
    // `out`, the report's own destination, what the report still lacks. May run inside a
    // signal handler: reads what the reporter kept, allocates nothing, takes no lock.
    virtual void run_cut_short(const CutShort& end, TextSink& out) = 0;
};

// What every format may show besides the events: the report options.
struct ReportStyle {
    bool color = false;
    bool show_output = false;
    bool report_time = false;
};

}  // namespace harness::detail
