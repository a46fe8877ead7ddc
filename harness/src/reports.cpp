#include "reports.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "reporters/junit.hpp"
#include "reporters/logfile.hpp"

namespace harness::runner {
namespace {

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

// A file report: created now, so that a path that cannot be written stops the run
// before any test does.
template <class Report>
Expected<void> add_file_report(ReportSet& set, const std::string& path, std::string_view what) {
    auto file = FdOutput::create_file(path);
    if (!file) {
        const Error& error = file.error();
        return Error{
            error.kind, error.os_code,
            fmt::format("cannot create {} {}: {}", what, harness::quoted(path), error.debug())};
    }
    auto reporter = std::make_unique<Report>(file.value()->stream(), ReportStyle{});
    set.add_file(std::move(file.value()), std::move(reporter),
                 fmt::format("{} {}", what, harness::quoted(path)));
    return {};
}

}  // namespace

void ReportSet::add_console(std::unique_ptr<FdOutput> output, std::unique_ptr<Reporter> reporter) {
    entries_.push_back({std::move(output), std::move(reporter), {}});
}

void ReportSet::add_file(std::unique_ptr<FdOutput> output, std::unique_ptr<Reporter> reporter,
                         std::string what) {
    entries_.push_back({std::move(output), std::move(reporter), std::move(what)});
}

template <class Event>
void ReportSet::each(Event&& event) {
    for (auto& entry : entries_) {
        // A broken report gets no further events: its first error is what counts.
        if (entry.failed) {
            continue;
        }
        event(*entry.reporter);
        auto flushed = entry.output->flush();
        if (flushed) {
            continue;
        }
        entry.failed = true;
        Error error = flushed.error();
        if (entry.what.empty()) {
            console_failed_ = true;
            error.message = console_failure(error);
        } else {
            error.message = fmt::format("cannot write {}: {}", entry.what, error.os_reason());
        }
        failures_.push_back(std::move(error));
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
    auto reporter = options.format->make(console->stream(), style);
    set->add_console(std::move(console), std::move(reporter));

    // Files: the log of --logfile and the XML report that XML_OUTPUT_FILE asks for.
    if (options.logfile) {
        if (auto added = add_file_report<LogfileReporter>(*set, *options.logfile, "the log file");
            !added) {
            return added.error();
        }
    }
    if (settings.xml_output_file) {
        if (auto added =
                add_file_report<JunitReporter>(*set, *settings.xml_output_file, "the XML report");
            !added) {
            return added.error();
        }
    }
    return set;
}

std::string console_failure(const Error& error) {
    return fmt::format("io error when listing tests: {}", error.os_reason());
}

}  // namespace harness::runner
