/*
 * Derives the three configs of a run, mostly by copying fields of Options and Settings. Two values
 * are worked out here: whether a run is for benchmarks only, and whether the report has colour.
 * The functions share no state and may be called in any order; the caller says whether stdout is a
 * terminal.
 */
#include "configs.hpp"

namespace harness::detail {
namespace {

// An explicit Always or Never wins over the terminal, the thread count and no_color. Auto leaves
// the switch for the test below: on a terminal, 1 thread gives colour and 4 threads give none.
bool use_color(ColorChoice choice, const Settings& settings, bool stdout_is_terminal) {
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
    return stdout_is_terminal && settings.threads == 1 && !settings.no_color;
}

}  // namespace

// Setting both bench and test leaves benchmarks_only false, as setting neither does.
SelectionConfig selection_config(const Options& options) {
    return {
        .filters = options.filters,
        .skip = options.skip,
        .tags = options.tags,
        .skip_tags = options.skip_tags,
        .exact = options.exact,
        .only_ignored = options.ignored,
        .include_ignored = options.include_ignored,
        .exclude_expect_failure = options.exclude_expect_failure,
        .benchmarks_only = options.bench && !options.test,
    };
}

ExecuteConfig execute_config(const Options& options, const Settings& settings) {
    return {
        .threads = settings.threads,
        .capture = settings.capture,
        .fail_fast = options.fail_fast,
        .in_main_thread = options.run_in_main_thread,
        .ensure_time = options.ensure_time,
        .thresholds = settings.thresholds,
        .shuffle_seed = settings.shuffle_seed,
    };
}

// With `out` set, Auto finds no terminal and gives no colour, but Always still does.
ReportConfig report_config(const Options& options, const Settings& settings,
                           bool stdout_is_terminal) {
    return {
        .format = options.format,
        // A report in a file is on no terminal.
        .style = {.color = use_color(options.color, settings, stdout_is_terminal && !options.out),
                  .show_output = options.show_output,
                  .report_time = options.report_time},
        .logfile = options.logfile,
        .xml_output_file = settings.xml_output_file,
        .out = options.out,
    };
}

}  // namespace harness::detail
