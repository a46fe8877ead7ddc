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

}  // namespace

std::span<const Format> formats() {
    return FORMATS;
}

const Format* find_format(std::string_view name) {
    for (const auto& format : FORMATS) {
        if (format.name == name) {
            return &format;
        }
    }
    return nullptr;
}

}  // namespace harness::detail
