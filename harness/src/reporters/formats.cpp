/*
 * Holds the table of report formats and finds its rows by name. Each row pairs a name and its
 * properties with a function that builds the matching reporter, so a caller can create one without
 * knowing its class. Lookups return references or pointers into this constant table, which stay
 * valid for the whole program.
 */
#include "formats.hpp"

#include "json.hpp"
#include "junit.hpp"
#include "pretty.hpp"
#include "terse.hpp"

namespace harness::detail {
namespace {

template <class Report>
std::unique_ptr<Reporter> make(std::ostream& out, ReportStyle style) {
    return std::make_unique<Report>(out, style);
}

// Row order matters: Options takes the front row as its default format.
constexpr Format FORMATS[] = {
    {.name = "pretty", .summary = "one line per test", .make = make<PrettyReporter>},
    {.name = "terse", .summary = "one character per test", .make = make<TerseReporter>},
    {.name = "json",
     .summary = "one JSON object per event",
     .experimental = true,
     .machine_readable = true,
     .make = make<JsonReporter>},
    {.name = "junit",
     .summary = "a JUnit XML report",
     .experimental = true,
     .machine_readable = true,
     .make = make<JunitReporter>},
};

// The row named `name`; a name that is not in the table does not compile.
constexpr const Format& row_named(std::string_view name) {
    for (const auto& format : FORMATS) {
        if (format.name == name) {
            return format;
        }
    }
    // A throw cannot be part of a constant expression, which is why a constexpr caller with an
    // unknown name fails to build.
    throw "no such format";
}

}  // namespace

const Format& xml_file_format() {
    static constexpr const Format& junit = row_named("junit");
    return junit;
}

std::span<const Format> formats() {
    return FORMATS;
}

// The match is exact and case-sensitive: "JSON" yields null, which the caller has to check for.
const Format* find_format(std::string_view name) {
    for (const auto& format : FORMATS) {
        if (format.name == name) {
            return &format;
        }
    }
    return nullptr;
}

}  // namespace harness::detail
