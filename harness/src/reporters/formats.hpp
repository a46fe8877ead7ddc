#pragma once
// The report formats that --format names. A format is added here, by one row in
// formats.cpp: the command line, its help and the run all read this list.

#include <memory>
#include <ostream>
#include <span>
#include <string_view>

#include "interfaces/reporter.hpp"

namespace harness::detail {

struct Format {
    std::string_view name;      // as --format takes it
    std::string_view summary;   // shown in the help after "{name} = "
    bool experimental = false;  // accepted only in the experimental mode
    // Read by programs: nothing else may stand in it (see report_stdout.hpp).
    bool machine_readable = false;
    std::unique_ptr<Reporter> (*make)(std::ostream& out, ReportStyle style) = nullptr;
};

// Every format, the default first.
std::span<const Format> formats();

// The format named `name`, or none.
const Format* find_format(std::string_view name);

// The format of the file that XML_OUTPUT_FILE names: JUnit, which the build system reads.
const Format& xml_file_format();

}  // namespace harness::detail
