/*
 * Chooses the reports of a run from the options and settings and passes the run's events on to
 * them. open_reports adds the console report first, then the log file, then the XML file, each as
 * a reporter paired with the output whose stream it writes to. Events go through each(), which
 * flushes after every reporter and leaves a report out once its flush has failed, while the others
 * go on. A file that cannot be created makes open_reports return an error instead of a set.
 */
#include "report_factory.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "harness/check.hpp"

#include "json.hpp"
#include "junit.hpp"
#include "logfile.hpp"
#include "pretty.hpp"
#include "terse.hpp"

namespace harness::runner {
namespace {

// Always and Never decide alone. Auto needs all three conditions at the end: on a terminal with
// no_color unset, 4 threads still mean no colour.
bool use_color(ColorChoice choice, const Settings& settings) {
    switch (choice) {
        case ColorChoice::Always:
            return true;
        case ColorChoice::Never:
            return false;
        case ColorChoice::Auto:
            break;
    }
    // Colour codes only help a person watching one test at a time on a terminal who
    // has not asked for none.
    return ::isatty(STDOUT_FILENO) == 1 && settings.threads == 1 && !settings.no_color;
}

std::unique_ptr<Reporter> console_reporter(Format format, std::ostream& out, ReportStyle style) {
    switch (format) {
        case Format::Terse:
            return std::make_unique<TerseReporter>(out, style);
        case Format::Json:
            return std::make_unique<JsonReporter>(out, style);
        case Format::Junit:
            return std::make_unique<JunitReporter>(out);
        case Format::Pretty:
            break;
    }
    // Pretty leaves the switch to end here, so a value outside the enumerators would also get a
    // reporter.
    return std::make_unique<PrettyReporter>(out, style);
}

}  // namespace

void ReportSet::add(std::unique_ptr<FdOutput> output, std::unique_ptr<Reporter> reporter,
                    bool is_console, std::string what) {
    // The entry owns both halves. Its output is declared before its reporter, so the reporter is
    // destroyed first, while the stream it refers to still exists.
    entries_.push_back({std::move(output), std::move(reporter), is_console, std::move(what)});
}

bool ReportSet::console_failed() const {
    return std::any_of(failures_.begin(), failures_.end(),
                       [](const OutputFailure& failure) { return failure.is_console; });
}

template <class Event>
void ReportSet::each(Event&& event) {
    for (auto& entry : entries_) {
        // A broken report gets no further events: its first error is what counts.
        if (entry.failed) {
            continue;
        }
        event(*entry.reporter);
        // Zero means success; otherwise the value is the errno kept in the failure. Flushing after
        // each event ties an error to the event that met it.
        if (const int error = entry.output->flush(); error != 0) {
            entry.failed = true;
            failures_.push_back(OutputFailure{entry.is_console, entry.what, error});
        }
    }
}

void ReportSet::run_started(const RunStart& start) {
    each([&](Reporter& r) { r.run_started(start); });
}
void ReportSet::test_started(const TestDesc& test) {
    each([&](Reporter& r) { r.test_started(test); });
}
void ReportSet::test_timeout(const TestDesc& test) {
    each([&](Reporter& r) { r.test_timeout(test); });
}
void ReportSet::test_finished(const TestOutcome& outcome) {
    each([&](Reporter& r) { r.test_finished(outcome); });
}
void ReportSet::run_finished(const RunSummary& summary) {
    each([&](Reporter& r) { r.run_finished(summary); });
}

Expected<std::unique_ptr<ReportSet>> open_reports(const Options& options,
                                                  const Settings& settings) {
    auto set = std::make_unique<ReportSet>();
    ReportStyle style;
    style.color = use_color(options.color, settings);
    style.show_output = options.show_output;
    style.report_time = options.report_time;

    auto console = std::make_unique<FdOutput>(STDOUT_FILENO, false);
    // The stream is taken before the output moves into the set. The move passes on only the
    // pointer, so the reporter's reference to the stream stays valid.
    auto reporter = console_reporter(options.format, console->stream(), style);
    set->add(std::move(console), std::move(reporter), true, "the report");

    // Files: the log of --logfile and the XML report that XML_OUTPUT_FILE asks for.
    const auto add_file = [&](const std::string& path, std::string_view what,
                              auto make) -> std::optional<Error> {
        // An empty result means the file was added, so the callers' if bodies run on failure only.
        // The two files differ just in path, label and the reporter that make builds.
        auto file = FdOutput::create_file(path);
        if (!file) {
            return Error::other("Report", fmt::format("cannot create {} {}: {}", what,
                                                      harness::quoted(path), file.error().debug()));
        }
        auto file_reporter = make(file.value()->stream());
        set->add(std::move(file.value()), std::move(file_reporter), false,
                 fmt::format("{} {}", what, harness::quoted(path)));
        return std::nullopt;
    };
    if (options.logfile) {
        if (auto error = add_file(*options.logfile, "the log file", [](std::ostream& out) {
                return std::make_unique<LogfileReporter>(out);
            })) {
            // Returning here destroys the set, with the console report and any file already added
            // to it.
            return *error;
        }
    }
    if (settings.xml_output_file) {
        if (auto error =
                add_file(*settings.xml_output_file, "the XML report",
                         [](std::ostream& out) { return std::make_unique<JunitReporter>(out); })) {
            return *error;
        }
    }
    return set;
}

}  // namespace harness::runner
