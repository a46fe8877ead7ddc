#pragma once
// The reports of one run: the console report in the chosen format, plus the log file
// and the XML file when asked for. It is itself a Reporter that passes every event to
// each report and flushes it, so that a line stands on the console when it happens.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../fd_output.hpp"
#include "../options.hpp"
#include "../settings.hpp"
#include "harness/result.hpp"
#include "reporter.hpp"

namespace harness::runner {

struct OutputFailure {
    bool is_console = false;
    std::string what;  // e.g. "the log file \"x.log\""
    int code = 0;      // errno
};

class ReportSet final : public Reporter {
  public:
    void add(std::unique_ptr<FdOutput> output, std::unique_ptr<Reporter> reporter, bool is_console,
             std::string what);

    Reporter& reporter() { return *this; }
    bool console_failed() const;
    // The first write error of each report that had one, in the order the reports
    // were added (the console first).
    const std::vector<OutputFailure>& failures() const { return failures_; }

    void run_started(const RunStart& start) override;
    void test_started(const TestDesc& test) override;
    void test_timeout(const TestDesc& test) override;
    void test_finished(const TestOutcome& outcome) override;
    void run_finished(const RunSummary& summary) override;

  private:
    struct Entry {
        std::unique_ptr<FdOutput> output;
        std::unique_ptr<Reporter> reporter;
        bool is_console = false;
        std::string what;
        bool failed = false;
    };
    template <class Event>
    void each(Event&& event);

    std::vector<Entry> entries_;
    std::vector<OutputFailure> failures_;
};

// The console report goes to stdout; fails when a file cannot be created.
Expected<std::unique_ptr<ReportSet>> open_reports(const Options& options, const Settings& settings);

}  // namespace harness::runner
