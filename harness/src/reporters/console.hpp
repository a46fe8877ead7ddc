#pragma once
// Console formatting that the line-oriented formats (pretty and terse) share: colours,
// result words, times, and the sections and summary that close a run.

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/reporter.hpp"

namespace harness::detail {

enum class Color { Green, Red, Yellow };

// `text`, wrapped in the terminal colour code when `enabled`.
void write_colored(std::ostream& out, std::string_view text, Color color, bool enabled);

// "ok", "FAILED", "ignored", "ignored, {message}" or "FAILED (time limit exceeded)", coloured.
void write_result_word(std::ostream& out, const TestOutcome& outcome, bool color);

// " <1.234s>" after a result word under --report-time; yellow past the warning time
// of the test's kind, red past its critical time.
void write_time(std::ostream& out, const TestOutcome& outcome, bool color);

// "running {n} tests" with the empty line before it.
void write_run_start(std::ostream& out, const RunStart& start);

// "60 seconds", "1 second", "20 milliseconds".
std::string duration_words(std::chrono::milliseconds duration);

// "test {name} has been running for over 60 seconds" (or the time given).
void write_running_long(std::ostream& out, const TestDesc& test,
                        std::chrono::milliseconds running_for);

// The end of a line-oriented report: the "successes" section (under --show-output),
// the "failures" section, each with the outputs and the sorted names, the tests that
// never started when the run stopped early, then the "test result: ..." summary. Keeps
// only the outcomes it will show.
class ClosingSections {
  public:
    explicit ClosingSections(ReportStyle style) : style_(style) {}

    void keep(const TestOutcome& outcome);
    void keep_not_run(const TestDesc& test);
    void write(std::ostream& out, const RunSummary& summary) const;

  private:
    ReportStyle style_;
    std::vector<TestOutcome> successes_;
    std::vector<TestOutcome> failures_;
    std::vector<std::string_view> not_run_;
};

}  // namespace harness::detail
