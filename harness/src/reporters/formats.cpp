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
    {"pretty", "one line per test", false, make<PrettyReporter>},
    {"terse", "one character per test", false, make<TerseReporter>},
    {"json", "one JSON object per event", true, make<JsonReporter>},
    {"junit", "a JUnit XML report", true, make<JunitReporter>},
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
