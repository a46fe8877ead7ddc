/*
 * Turns run events into the text that line-oriented reports print. The free functions each write a
 * line, or part of one, straight to the given stream, and every coloured piece goes through
 * write_colored. ClosingSections works in two steps: it stores outcomes and names while the run
 * goes on, and its write prints them at the end. Whatever is to appear there must be handed over
 * before write is called, while the totals come from the RunSummary passed to it.
 */
#include "console.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ostream.h>

namespace harness::detail {
namespace {

// "{title}:" section with each outcome's output block and the sorted name list; written
// only when `outcomes` is not empty.
void write_section(std::ostream& out, std::string_view title,
                   const std::vector<TestOutcome>& outcomes) {
    if (outcomes.empty()) {
        return;
    }
    out << "\n" << title << ":\n\n";
    for (const auto& outcome : outcomes) {
        // A test that printed nothing gets no block, but its name still appears in the list below.
        if (outcome.output.empty()) {
            continue;
        }
        out << "---- " << outcome.desc->name << " stdout ----\n" << outcome.output;
        // back() needs a non-empty string, which the check above ensures. Output "abc" gains a
        // line break here and "abc\n" does not, so a block ends with its own line break and then
        // the one written below.
        if (outcome.output.back() != '\n') {
            out << '\n';
        }
        out << '\n';
    }
    // Only these views are sorted, so the blocks above stay in the order in which the outcomes
    // were kept.
    std::vector<std::string_view> names;
    names.reserve(outcomes.size());
    for (const auto& outcome : outcomes) {
        names.push_back(outcome.desc->name);
    }
    std::sort(names.begin(), names.end());
    out << "\n" << title << ":\n";
    for (const auto name : names) {
        out << "    " << name << '\n';
    }
}

// "test result: ..." with the empty lines around it.
void write_summary(std::ostream& out, const RunSummary& summary, bool color) {
    out << "\ntest result: ";
    // The failure count alone decides the word: a run with no tests, or with only ignored ones,
    // reads "ok".
    if (summary.failed == 0) {
        write_colored(out, "ok", Color::Green, color);
    } else {
        write_colored(out, "FAILED", Color::Red, color);
    }
    out << fmt::format(
        ". {} passed; {} failed; {} ignored; {} measured; {} filtered out; finished in {:.2f}s\n\n",
        summary.passed, summary.failed, summary.ignored, summary.measured, summary.filtered_out,
        std::chrono::duration<double>(summary.duration).count());
}

}  // namespace

std::string duration_words(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    // Only whole seconds are shown as seconds: 60000 gives "60 seconds" and 1000 gives "1 second",
    // but 1500 gives "1500 milliseconds".
    if (count % 1000 == 0) {
        return fmt::format("{} second{}", count / 1000, count == 1000 ? "" : "s");
    }
    return fmt::format("{} millisecond{}", count, count == 1 ? "" : "s");
}

void write_colored(std::ostream& out, std::string_view text, Color color, bool enabled) {
    if (!enabled) {
        out << text;
        return;
    }
    // Yellow is the fallback arm, so a colour added to the enum prints yellow until it gets an arm
    // here.
    const char* code = color == Color::Green ? "\x1b[32m"
                       : color == Color::Red ? "\x1b[31m"
                                             : "\x1b[33m";
    out << code << text << "\x1b[0m";
}

void write_result_word(std::ostream& out, const TestOutcome& outcome, bool color) {
    switch (outcome.result) {
        case TestResult::Ok:
            write_colored(out, "ok", Color::Green, color);
            break;
        case TestResult::Failed:
            write_colored(out, "FAILED", Color::Red, color);
            break;
        case TestResult::TimeFailed:
            write_colored(out, "FAILED (time limit exceeded)", Color::Red, color);
            break;
        case TestResult::Ignored:
            if (const auto reason = ignored_because(outcome); !reason.empty()) {
                write_colored(out, fmt::format("ignored, {}", reason), Color::Yellow, color);
            } else {
                write_colored(out, "ignored", Color::Yellow, color);
            }
            break;
    }
}

void write_time(std::ostream& out, const TestOutcome& outcome, bool color) {
    const auto text =
        fmt::format("<{:.3f}s>", std::chrono::duration<double>(outcome.duration).count());
    // Written outside the colour codes, so only the bracketed time is coloured.
    out << ' ';
    switch (outcome.time_level) {
        case TimeLevel::Normal:
            out << text;
            break;
        case TimeLevel::Warn:
            write_colored(out, text, Color::Yellow, color);
            break;
        case TimeLevel::Critical:
            write_colored(out, text, Color::Red, color);
            break;
    }
}

void write_run_start(std::ostream& out, const RunStart& start) {
    out << fmt::format("\nrunning {} {}", start.test_count,
                       start.test_count == 1 ? "test" : "tests");
    // Tests that a seed is present, not its value, so a seed of 0 is printed too.
    if (start.shuffle_seed) {
        out << fmt::format(" (shuffle seed: {})", *start.shuffle_seed);
    }
    out << '\n';
}

void write_running_long(std::ostream& out, const TestDesc& test,
                        std::chrono::milliseconds running_for) {
    out << "test " << test.name << " has been running for over " << duration_words(running_for)
        << '\n';
}

// Copies the outcome, output included. Exceeding the time limit counts as a failure, a pass is
// stored only under show_output, and an ignored test is dropped.
void ClosingSections::keep(const TestOutcome& outcome) {
    if (outcome.result == TestResult::Failed || outcome.result == TestResult::TimeFailed) {
        failures_.push_back(outcome);
    } else if (outcome.result == TestResult::Ok && style_.show_output) {
        successes_.push_back(outcome);
    }
}

void ClosingSections::keep_not_run(const TestDesc& test) {
    // Stores a view, so the characters of the name must stay alive until write has run.
    not_run_.push_back(test.name);
}

void ClosingSections::write(std::ostream& out, const RunSummary& summary) const {
    write_section(out, "successes", successes_);
    write_section(out, "failures", failures_);
    // These names keep the order in which they were handed over, unlike the sorted lists above.
    if (!not_run_.empty()) {
        out << "\nnot run (the run stopped early):\n";
        for (const auto name : not_run_) {
            out << "    " << name << '\n';
        }
    }
    write_summary(out, summary, style_.color);
}

}  // namespace harness::detail
