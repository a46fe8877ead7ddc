#pragma once
// Parts that the line-oriented formats (pretty and terse) share.

#include <chrono>
#include <ostream>
#include <string_view>
#include <vector>

#include "reporter.hpp"

namespace harness::runner {

enum class Color { Green, Red, Yellow };

// `text`, wrapped in the terminal colour code when `enabled`.
void write_colored(std::ostream& out, std::string_view text, Color color, bool enabled);

// "ok", "FAILED", "ignored", "ignored, {message}" or "FAILED (time limit exceeded)", coloured.
void write_result_word(std::ostream& out, const TestOutcome& outcome, bool color);

// " <1.234s>" after a result word under --report-time; yellow past the warning time
// of the test's kind, red past its critical time.
void write_time(std::ostream& out, const TestOutcome& outcome, bool color);

// "{title}:" section with each outcome's output block and the sorted name list; written
// only when `outcomes` is not empty.
void write_section(std::ostream& out, std::string_view title,
                   const std::vector<TestOutcome>& outcomes);

// "test result: ..." with the empty lines around it.
void write_summary(std::ostream& out, const RunSummary& summary, bool color);

// "running {n} tests" with the empty line before it.
void write_run_start(std::ostream& out, const RunStart& start);

// "test {name} has been running for over 60 seconds".
void write_timeout(std::ostream& out, const TestDesc& test);

}  // namespace harness::runner
