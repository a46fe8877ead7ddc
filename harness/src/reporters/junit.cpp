#include "junit.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "text.hpp"

namespace harness::detail {

void JunitReporter::run_finished(const RunSummary& summary) {
    // A failed test that ended by an error (an exception that escaped it) is an <error>,
    // counted in `errors` and not in `failures`, as JUnit readers expect.
    const auto errors = static_cast<std::size_t>(
        std::count_if(outcomes().begin(), outcomes().end(), [](const TestOutcome& outcome) {
            return outcome.result == TestResult::Failed && !outcome.error_type.empty();
        }));
    out() << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out() << fmt::format(
        "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"{}\" "
        "failures=\"{}\" tests=\"{}\" skipped=\"{}\">\n",
        errors, summary.failed - errors, outcomes().size() + not_run().size(),
        summary.ignored + not_run().size());
    for (const auto& outcome : outcomes()) {
        const auto head =
            fmt::format("<testcase classname=\"{}\" name=\"{}\" time=\"{:.3f}\"",
                        kind_name(outcome.desc->kind), xml_escape(outcome.desc->name, true),
                        std::chrono::duration<double>(outcome.duration).count());
        switch (outcome.result) {
            case TestResult::Ok:
                out() << head << "/>\n";
                break;
            case TestResult::Ignored:
                out() << head << "><skipped/></testcase>\n";
                break;
            case TestResult::Failed:
            case TestResult::TimeFailed:
                // Dashboards show the message; the whole captured report stays in system-out.
                out() << head
                      << (outcome.error_type.empty()
                              ? std::string("><failure type=\"assert\" message=\"")
                              : "><error type=\"" + xml_escape(outcome.error_type, true) +
                                    "\" message=\"")
                      << xml_escape(outcome.result == TestResult::TimeFailed
                                        ? std::string_view("time limit exceeded")
                                        : std::string_view(outcome.failure_message),
                                    true)
                      << "\"/><system-out>" << xml_escape(outcome.output, false)
                      << "</system-out></testcase>\n";
                break;
        }
    }
    for (const TestDesc* test : not_run()) {
        out() << fmt::format(
            "<testcase classname=\"{}\" name=\"{}\" time=\"0.000\"><skipped message=\"not run: the "
            "run stopped early\"/></testcase>\n",
            kind_name(test->kind), xml_escape(test->name, true));
    }
    out() << "<system-out/><system-err/></testsuite></testsuites>\n";
}

}  // namespace harness::detail
