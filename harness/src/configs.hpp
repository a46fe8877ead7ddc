#pragma once
// What each step of a run takes from the command line and the environment: selection,
// scheduling and the reports each get a config of their own, distilled here by pure
// functions, so that none of them reads Options or Settings.

#include "execute.hpp"
#include "options.hpp"
#include "reports.hpp"
#include "selection.hpp"
#include "settings.hpp"

namespace harness::detail {

SelectionConfig selection_config(const Options& options);

ExecuteConfig execute_config(const Options& options, const Settings& settings);

// `stdout_is_terminal` decides --color auto, with the thread count and NO_COLOR.
ReportConfig report_config(const Options& options, const Settings& settings,
                           bool stdout_is_terminal);

}  // namespace harness::detail
