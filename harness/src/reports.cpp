/*
 * Opens the reports of a run and spreads each event over them under one mutex. open_reports puts
 * the console report first and the optional files after it; each becomes an entry with its output,
 * its reporter and, once something has failed, its error. Ordinary events take the path through
 * each(), which writes and flushes entry by entry and skips those with an error. finish_cut_short
 * takes another path: it writes directly to the entries' file descriptors, and adds nothing once
 * the final event has been handled.
 */
#include "reports.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "ends/signal_safe.hpp"
#include "harness/check.hpp"
#include "reporters/logfile.hpp"

namespace harness::detail {
namespace {

using MakeReporter = std::unique_ptr<Reporter> (*)(std::ostream& out, ReportStyle style);

// "cannot create the log file \"x\": No such file or directory (os error 2)".
Error cannot_create(const Error& error, std::string_view what) {
    // A copy, so that only the message changes and the error's other fields are kept.
    Error failed = error;
    failed.message = fmt::format("cannot create {}: {}", what, error.os_reason());
    return failed;
}

// A file report, created now; one that cannot be is kept as failed.
void add_file_report(ReportSet& set, MakeReporter make, const std::string& path,
                     std::string_view what) {
    const std::string named = fmt::format("{} {}", what, harness::quoted(path));
    auto file = FdOutput::create_file(path);
    // No error is returned: the run goes on without this report, and write_errors() hands the
    // error out later.
    if (!file) {
        set.add_uncreated_file(file.error(), named);
        return;
    }
    // File reports get the default style, whatever style the console report has.
    auto reporter = make(file.value()->stream(), ReportStyle{});
    set.add_file(std::move(file.value()), std::move(reporter), named);
}

// The --logfile log, which is no --format.
std::unique_ptr<Reporter> make_log(std::ostream& out, ReportStyle style) {
    return std::make_unique<LogfileReporter>(out, style);
}

}  // namespace

void ReportSet::add_console(std::unique_ptr<FdOutput> output, std::unique_ptr<Reporter> reporter,
                            std::string what, bool on_stdout) {
    entries_.push_back(
        {std::move(output), std::move(reporter), std::move(what), true, on_stdout, std::nullopt});
}

void ReportSet::add_file(std::unique_ptr<FdOutput> output, std::unique_ptr<Reporter> reporter,
                         std::string what) {
    entries_.push_back(
        {std::move(output), std::move(reporter), std::move(what), false, false, std::nullopt});
}

// This entry has no output and no reporter. Its error, set from the start, is what keeps each()
// and finish_cut_short() from using the null pointers, so it must never be cleared.
void ReportSet::add_uncreated_file(const Error& error, std::string_view what) {
    entries_.push_back(
        {nullptr, nullptr, std::string(what), false, false, cannot_create(error, what)});
}

// At most one error per report, in the order the reports were added, including files that could
// not be created.
std::vector<Error> ReportSet::write_errors() const {
    std::vector<Error> errors;
    for (const auto& entry : entries_) {
        if (entry.error) {
            errors.push_back(*entry.error);
        }
    }
    return errors;
}

template <class Event>
void ReportSet::each(Event&& event, bool last) {
    // Held for the whole round, so that events from different threads cannot mix within a report.
    const std::lock_guard lock(mutex_);
    // Set before the entries are written, yet under the lock: finish_cut_short() can read it only
    // after this round is over.
    finished_ = last;
    for (auto& entry : entries_) {
        // A broken report gets no further events: its first error is what counts.
        if (entry.error) {
            continue;
        }
        event(*entry.reporter);
        // With the stream flushed after each event, what finish_cut_short() later writes to the
        // descriptor follows the text already there.
        auto flushed = entry.output->flush();
        if (flushed) {
            continue;
        }
        Error error = flushed.error();
        // Stays true once set; a failing file report does not set it.
        console_failed_ = console_failed_ || entry.console;
        // A console report may also go to a file, when the configuration names one. It then counts
        // as the console above but gets the plain "cannot write" message here.
        error.message = entry.on_stdout
                            ? console_failure(error, entry.what)
                            : fmt::format("cannot write {}: {}", entry.what, error.os_reason());
        entry.error = std::move(error);
    }
}

void ReportSet::tests_listed(const std::vector<const TestDesc*>& tests) {
    each([&](Reporter& r) { r.tests_listed(tests); });
}
void ReportSet::run_started(const RunStart& start) {
    each([&](Reporter& r) { r.run_started(start); });
}
void ReportSet::test_started(const TestDesc& test) {
    each([&](Reporter& r) { r.test_started(test); });
}
void ReportSet::test_running_long(const TestDesc& test, std::chrono::milliseconds running_for) {
    each([&](Reporter& r) { r.test_running_long(test, running_for); });
}
void ReportSet::test_finished(const TestOutcome& outcome) {
    each([&](Reporter& r) { r.test_finished(outcome); });
}
void ReportSet::test_not_run(const TestDesc& test) {
    each([&](Reporter& r) { r.test_not_run(test); });
}
void ReportSet::run_finished(const RunSummary& summary) {
    each([&](Reporter& r) { r.run_finished(summary); }, true);
}
// The sink is ignored because each report has a descriptor of its own to write to.
void ReportSet::run_cut_short(const CutShort& end, TextSink& /*out*/) {
    finish_cut_short(end);
}

void ReportSet::finish_cut_short(const CutShort& end) {
    // A plain lock could wait forever here if the thread holding it inside each() never gets to go
    // on.
    if (!try_lock_briefly(mutex_)) {
        return;  // an event is being written and stays unfinished: the report is cut
    }
    if (finished_) {
        return;  // whole already: an end after the summary adds nothing to it
    }
    for (auto& entry : entries_) {
        if (!entry.error) {
            // The sink is given just the descriptor, so this text does not pass through the
            // entry's stream.
            RawFdSink sink(entry.output->fd());
            entry.reporter->run_cut_short(end, sink);
        }
    }
}

Expected<std::unique_ptr<ReportSet>> open_console_report(const ReportConfig& config, int stdout_fd,
                                                         std::string what) {
    auto set = std::make_unique<ReportSet>();
    std::unique_ptr<FdOutput> console;
    const bool on_stdout = !config.out;
    if (config.out) {
        // Replaces the caller's label, so that messages name the file and not the format.
        what = fmt::format("the report file {}", harness::quoted(*config.out));
        auto file = FdOutput::create_file(*config.out);
        if (!file) {
            // Unlike a failed file report, this one is returned, and open_reports passes it on
            // before it creates any other file.
            return cannot_create(file.error(), what);
        }
        console = std::move(file.value());
    } else {
        console = std::make_unique<FdOutput>(stdout_fd, false);
    }
    // The reporter takes its stream before the output is moved into the set; the FdOutput object
    // itself stays where it is.
    auto reporter = config.format->make(console->stream(), config.style);
    set->add_console(std::move(console), std::move(reporter), std::move(what), on_stdout);
    return set;
}

Expected<std::unique_ptr<ReportSet>> open_reports(const ReportConfig& config, int stdout_fd) {
    auto set =
        open_console_report(config, stdout_fd, fmt::format("the {} report", config.format->name));
    if (!set) {
        return set;
    }
    // Files: the log of --logfile and the XML report that XML_OUTPUT_FILE asks for.
    if (config.logfile) {
        // A failure here is stored in the set, so the XML report below is still tried and the set
        // is still returned.
        add_file_report(*set.value(), make_log, *config.logfile, "the log file");
    }
    if (config.xml_output_file) {
        add_file_report(*set.value(), xml_file_format().make, *config.xml_output_file,
                        "the XML report");
    }
    return set;
}

std::string console_failure(const Error& error, std::string_view what) {
    return fmt::format("io error when listing tests: cannot write {} to stdout: {}", what,
                       error.os_reason());
}

}  // namespace harness::detail
