#pragma once
// The reports of one run: the console report in the chosen format, plus the log file
// and the XML file when asked for. The set is itself a Reporter that passes every
// event on to each report and flushes it, so that a line stands on the console when
// it happens.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ends/cut_short_reports.hpp"
#include "fd_output.hpp"
#include "harness/result.hpp"
#include "interfaces/reporter.hpp"
#include "reporters/formats.hpp"

namespace harness::detail {

// What the reports take from the command line and the environment.
struct ReportConfig {
    const Format* format = &formats().front();  // of the console report
    ReportStyle style;                          // of the console report
    std::optional<std::string> logfile;         // --logfile
    std::optional<std::string> xml_output_file;
    std::optional<std::string> out;  // --out: the console report's file, not standard output
};

class ReportSet final : public Reporter, public CutShortReports {
  public:
    // The report the run is for: one it cannot write ends the run. `what` names it in a
    // failure ("the pretty report", "the report file \"x.xml\""); `on_stdout` when it is
    // written to what stands for standard output.
    void add_console(std::unique_ptr<FdOutput> output, std::unique_ptr<Reporter> reporter,
                     std::string what, bool on_stdout);
    // `what` names a file report in its failure ("the log file \"x.log\"").
    void add_file(std::unique_ptr<FdOutput> output, std::unique_ptr<Reporter> reporter,
                  std::string what);
    // A file report that could not be created: it fails as one that cannot be written
    // does, at the end of a run in which every test still ran.
    void add_uncreated_file(const Error& error, std::string_view what);

    bool console_failed() const { return console_failed_; }
    // The first error of each report that had one, in the order the reports were added
    // (the console first); each message is the line to show after "error: ".
    std::vector<Error> write_errors() const;

    void tests_listed(const std::vector<const TestDesc*>& tests) override;
    void run_started(const RunStart& start) override;
    void test_started(const TestDesc& test) override;
    void test_running_long(const TestDesc& test, std::chrono::milliseconds running_for) override;
    void test_finished(const TestOutcome& outcome) override;
    void test_not_run(const TestDesc& test) override;
    void run_finished(const RunSummary& summary) override;
    void run_cut_short(const CutShort& end, TextSink& out) override;
    // Each report that has no error writes what it still lacks straight to its
    // descriptor. The reports are the run's no more: their lock, which every event
    // holds, is kept for good (should it be free within a moment).
    void finish_cut_short(const CutShort& end) override;

  private:
    struct Entry {
        std::unique_ptr<FdOutput> output;
        std::unique_ptr<Reporter> reporter;
        std::string what;            // "the pretty report", "the log file \"x.log\""
        bool console = false;        // the report the run is for
        bool on_stdout = false;      // written to what stands for standard output
        std::optional<Error> error;  // the first; the report gets no events after it
    };
    // Passes `event` to each report; `last` for the run's end, after which a run cut
    // short finishes none of them.
    template <class Event>
    void each(Event&& event, bool last = false);

    std::mutex mutex_;  // held by each event: a run cut short must not meet one half-written
    std::vector<Entry> entries_;
    bool console_failed_ = false;
    bool finished_ = false;  // run_finished was written
};

// The console report alone, on `stdout_fd` (what stands for standard output) or in the
// file of --out: what --list writes through. `what` names it on standard output in a
// failure ("the list of tests"). Fails when the file of --out cannot be created.
Expected<std::unique_ptr<ReportSet>> open_console_report(const ReportConfig& config, int stdout_fd,
                                                         std::string what);

// The console report and the file reports.
Expected<std::unique_ptr<ReportSet>> open_reports(const ReportConfig& config, int stdout_fd);

// The line shown when the console cannot be written, with what was being written:
// "io error when listing tests: cannot write the pretty report to stdout: ...".
std::string console_failure(const Error& error, std::string_view what);

}  // namespace harness::detail
