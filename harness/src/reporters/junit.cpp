/*
 * Builds one XML document of test results, from a finished run or from one cut short, with the
 * same small writers for both. Each entry point keeps one order: the head with the totals, one
 * testcase per test, then the tail that closes what the head opened. The totals stand in the
 * opening tag, so they must be known before the first testcase is written. The outcomes come from
 * the list the base class collects, and XmlWriter hands each piece to a TextSink, so the writers
 * need not know where the text ends up.
 */
#include "junit.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string_view>

#include "text.hpp"

namespace harness::detail {
namespace {

// Writes the document's pieces to a sink, allocating nothing: the same text whether the
// run finished or was cut short.
class XmlWriter {
  public:
    explicit XmlWriter(TextSink& sink) : sink_(sink) {}

    // Text passed here goes out as it is. Whatever a test supplies (name, message, output) must go
    // through escaped() instead, or a "<" in it would break the document.
    XmlWriter& operator<<(std::string_view text) {
        sink_.write(text);
        return *this;
    }
    // A 64-bit value has at most 20 decimal digits, so to_chars cannot run out of room here. It
    // writes no terminating zero, which is why the view is cut at the returned end.
    XmlWriter& number(std::uint64_t value) {
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
    // Fixed notation with three decimals, independent of the locale: 1234567890 ns becomes
    // "1.235".
    XmlWriter& seconds(std::chrono::nanoseconds duration) {
        char digits[48];
        const double value = std::chrono::duration<double>(duration).count();
        const auto end =
            std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed, 3)
                .ptr;
        return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
    XmlWriter& escaped(std::string_view text, bool attribute) {
        xml_escape_to(text, attribute, [this](std::string_view piece) { sink_.write(piece); });
        return *this;
    }

  private:
    // Not owned: the sink must outlive the writer.
    TextSink& sink_;
};

// An std::ostream as a sink.
class StreamSink final : public TextSink {
  public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    void write(std::string_view text) override { out_ << text; }

  private:
    std::ostream& out_;
};

struct Counts {
    std::size_t failures = 0;
    std::size_t tests = 0;
    std::size_t skipped = 0;
};

// Leaves both elements open for write_tail(). Counts of 1 failure, 3 tests and 1 skipped give
// failures="1" tests="3" skipped="1".
void write_head(XmlWriter& xml, const Counts& counts) {
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
           "failures=\"";
    xml.number(counts.failures) << "\" tests=\"";
    xml.number(counts.tests) << "\" skipped=\"";
    xml.number(counts.skipped) << "\">\n";
}

// `<testcase classname=".." name=".." time=".."`, left open.
void open_testcase(XmlWriter& xml, const TestDesc& test, std::chrono::nanoseconds duration) {
    xml << "<testcase classname=\"" << kind_name(test.kind) << "\" name=\"";
    xml.escaped(test.name, true) << "\" time=\"";
    // The closing bracket is left to the caller: "/>" for a test with nothing more to say, ">"
    // when child elements follow.
    xml.seconds(duration) << "\"";
}

void write_outcome(XmlWriter& xml, const TestOutcome& outcome) {
    open_testcase(xml, *outcome.desc, outcome.duration);
    switch (outcome.result) {
        case TestResult::Ok:
            xml << "/>\n";
            break;
        case TestResult::Ignored:
            xml << "><skipped/></testcase>\n";
            break;
        case TestResult::Failed:
        case TestResult::TimeFailed:
            // Dashboards show the message; the whole captured report stays in system-out.
            xml << "><failure type=\"assert\" message=\"";
            // A test over its time limit gets this fixed text, and its own failure_message is not
            // written.
            xml.escaped(outcome.result == TestResult::TimeFailed
                            ? std::string_view("time limit exceeded")
                            : std::string_view(outcome.failure_message),
                        true)
                << "\"/><system-out>";
            xml.escaped(outcome.output, false) << "</system-out></testcase>\n";
            break;
    }
}

void write_not_run(XmlWriter& xml, const TestDesc& test) {
    // A test that never started has no duration: the empty value is zero and prints as 0.000.
    open_testcase(xml, test, {});
    xml << "><skipped message=\"not run: the run stopped early\"/></testcase>\n";
}

// A test the end of the process cut short failed like any other: the document's form
// has no errors, only failures.
void write_cut_short(XmlWriter& xml, const CutShortTest& running, std::string_view cause) {
    open_testcase(xml, running.test, running.running_for);
    xml << "><failure type=\"assert\" message=\"";
    xml.escaped(cause, true) << "\"/><system-out>";
    xml.escaped(running.output, false) << "</system-out></testcase>\n";
}

void write_tail(XmlWriter& xml) {
    xml << "<system-out/><system-err/></testsuite></testsuites>\n";
}

}  // namespace

void JunitReporter::run_finished(const RunSummary& summary) {
    StreamSink sink(out());
    XmlWriter xml(sink);
    // Tests that never started count as tests and as skipped, to match the elements written below:
    // 5 outcomes with 1 ignored, plus 2 not run, give tests 7 and skipped 3.
    write_head(xml, {.failures = summary.failed,
                     .tests = outcomes().size() + not_run().size(),
                     .skipped = summary.ignored + not_run().size()});
    for (const auto& outcome : outcomes()) {
        write_outcome(xml, outcome);
    }
    for (const TestDesc* test : not_run()) {
        write_not_run(xml, *test);
    }
    write_tail(xml);
}

// The parameter hides the base's out(), so everything here goes to the given sink and not to the
// reporter's stream.
void JunitReporter::run_cut_short(const CutShort& end, TextSink& out) {
    XmlWriter xml(out);
    // There is no RunSummary on this path, so the totals are counted from the outcomes. With 4
    // outcomes, 1 failed and 1 ignored, and 2 tests still running, this ends at failures 3, tests
    // 6, skipped 1.
    Counts counts{.failures = end.running_count(),
                  .tests = outcomes().size() + end.running_count()};
    for (const auto& outcome : outcomes()) {
        const bool failed =
            outcome.result == TestResult::Failed || outcome.result == TestResult::TimeFailed;
        counts.failures += failed ? 1 : 0;
        counts.skipped += outcome.result == TestResult::Ignored ? 1 : 0;
    }
    write_head(xml, counts);
    for (const auto& outcome : outcomes()) {
        write_outcome(xml, outcome);
    }
    end.each_running(
        [&](const CutShortTest& running) { write_cut_short(xml, running, end.cause()); });
    write_tail(xml);
}

}  // namespace harness::detail
