/*
 * Reports a run as JSON, one object per line. Ordinary events build an ordered JSON object and
 * pass it to write_line. A run cut short takes another path: run_cut_short assembles the same kind
 * of lines by hand through LineWriter. As it receives no RunSummary, it relies on state gathered
 * earlier: run_started stores the start time and the filtered-out count, and test_finished keeps
 * the tallies. A new key or a changed key order in the ordinary lines therefore has to be repeated
 * there by hand.
 */
#include "json.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace harness::detail {
namespace {

using Json = nlohmann::ordered_json;

// An indent of -1 puts the whole object on one line, and line breaks inside strings are escaped,
// so the '\n' added here is the only real one. The library's default error handler would throw on
// ill-formed UTF-8.
void write_line(std::ostream& out, const Json& object) {
    // Captured output may hold any bytes: ill-formed UTF-8 becomes U+FFFD so that
    // every line stays valid JSON.
    out << object.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

double seconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

std::string name_of(const TestDesc& test) {
    return std::string(test.name);
}

// The lines of a run cut short, written without allocating (cut_short.hpp).
class LineWriter {
  public:
    // Keeps a reference, so the sink must outlive the writer.
    explicit LineWriter(TextSink& sink) : sink_(sink) {}

    LineWriter& operator<<(std::string_view text) {
        sink_.write(text);
        return *this;
    }
    LineWriter& number(std::uint64_t value) {
        // The largest 64-bit value has 20 digits, so the conversion always fits and its error code
        // needs no check.
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
    LineWriter& number(double value) {
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, such as 0.25, which takes at most 24 characters. The value must be finite, since
        // JSON has no number for infinity or NaN.
        char digits[48];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
    // A JSON string: quotes, backslashes and control characters escaped, ill-formed
    // UTF-8 as U+FFFD, as the lines written by the JSON library have them.
    LineWriter& string(std::string_view text) {
        static constexpr char HEX[] = "0123456789abcdef";
        *this << "\"";
        // Takes one code point per round and shortens the text by its length, so the loop ends
        // only if the decoder consumes at least one byte each time.
        while (!text.empty()) {
            const auto decoded = qor::text::decode_one(text);
            // Keeps the undecoded bytes, so a character that needs no escape is copied as it
            // stands and never encoded again.
            const std::string_view original = text.substr(0, decoded.length);
            text.remove_prefix(decoded.length);
            if (!decoded.well_formed) {
                *this << "\xEF\xBF\xBD";
                continue;
            }
            // Inside the switch, continue moves on to the next character, while break leads to the
            // check for the remaining control characters.
            switch (decoded.code_point) {
                case '"':
                    *this << "\\\"";
                    continue;
                case '\\':
                    *this << "\\\\";
                    continue;
                case '\n':
                    *this << "\\n";
                    continue;
                case '\t':
                    *this << "\\t";
                    continue;
                case '\r':
                    *this << "\\r";
                    continue;
                default:
                    break;
            }
            if (decoded.code_point < 0x20) {
                const char escape[] = {'\\',
                                       'u',
                                       '0',
                                       '0',
                                       HEX[decoded.code_point >> 4],
                                       HEX[decoded.code_point & 0xF]};
                *this << std::string_view(escape, sizeof escape);
            } else {
                *this << original;
            }
        }
        return *this << "\"";
    }

  private:
    TextSink& sink_;
};

}  // namespace

void JsonReporter::tests_listed(const std::vector<const TestDesc*>& tests) {
    for (const TestDesc* test : tests) {
        const SourcePosition& position = test->position;
        // The ordered JSON type keeps keys in insertion order, so this list is also the order on
        // the line.
        Json object{{"type", "test"},
                    {"event", "listed"},
                    {"name", name_of(*test)},
                    {"kind", kind_name(test->kind)},
                    {"source_path", std::string(position.file)},
                    {"start_line", position.start_line},
                    {"start_col", position.start_col},
                    {"end_line", position.end_line},
                    {"end_col", position.end_col},
                    {"ignored", test->ignore},
                    {"no_run", test->no_run},
                    {"exclusive", test->exclusive}};
        // A message on a test that is not ignored is left out.
        if (test->ignore && !test->ignore_message.empty()) {
            object["ignore_message"] = std::string(test->ignore_message);
        }
        // Collected separately first, so that a test without tags has no "tags" key instead of an
        // empty array.
        Json tags = Json::array();
        for_each_tag(test->tags, [&](std::string_view tag) { tags.push_back(tag); });
        if (!tags.empty()) {
            object["tags"] = std::move(tags);
        }
        write_line(out(), object);
    }
}

void JsonReporter::run_started(const RunStart& start) {
    // run_cut_short measures its elapsed time from here; a steady clock is not affected by changes
    // to the system time.
    started_ = std::chrono::steady_clock::now();
    filtered_out_ = start.filtered_out;
    Json object{{"type", "suite"}, {"event", "started"}, {"test_count", start.test_count}};
    if (start.shuffle_seed) {
        object["shuffle_seed"] = *start.shuffle_seed;
    }
    write_line(out(), object);
}

void JsonReporter::test_started(const TestDesc& test) {
    write_line(out(), Json{{"type", "test"}, {"event", "started"}, {"name", name_of(test)}});
}

void JsonReporter::test_running_long(const TestDesc& test,
                                     std::chrono::milliseconds /*running_for*/) {
    write_line(out(), Json{{"type", "test"}, {"event", "timeout"}, {"name", name_of(test)}});
}

// Writes one line for the outcome and updates the tallies that run_cut_short reads. Both kinds of
// failure raise the same counter and share the event "failed"; only a time failure adds a
// "reason".
void JsonReporter::test_finished(const TestOutcome& outcome) {
    Json object{{"type", "test"}, {"name", name_of(*outcome.desc)}};
    switch (outcome.result) {
        case TestResult::Ok:
            ++passed_;
            object["event"] = "ok";
            // A pass carries its output only on request and when there is some, while a failure
            // has a "stdout" key even if it is empty.
            if (style().show_output && !outcome.output.empty()) {
                object["stdout"] = outcome.output;
            }
            break;
        case TestResult::Failed:
            ++failed_;
            object["event"] = "failed";
            object["stdout"] = outcome.output;
            break;
        case TestResult::TimeFailed:
            ++failed_;
            object["event"] = "failed";
            object["reason"] = "time limit exceeded";
            object["stdout"] = outcome.output;
            break;
        case TestResult::Ignored:
            ++ignored_;
            object["event"] = "ignored";
            if (const auto reason = ignored_because(outcome); !reason.empty()) {
                object["message"] = std::string(reason);
            }
            break;
    }
    // An ignored test gets no time even when times are asked for.
    if (style().report_time && outcome.result != TestResult::Ignored) {
        object["exec_time"] = seconds(outcome.duration);
    }
    write_line(out(), object);
}

void JsonReporter::test_not_run(const TestDesc& test) {
    write_line(out(), Json{{"type", "test"}, {"event", "not_run"}, {"name", name_of(test)}});
}

void JsonReporter::run_finished(const RunSummary& summary) {
    // The event depends on failures alone, so a run that left tests unstarted but had no failure
    // still says "ok"; "not_run" then shows the difference.
    Json object{{"type", "suite"},
                {"event", summary.failed == 0 ? "ok" : "failed"},
                {"passed", summary.passed},
                {"failed", summary.failed},
                {"ignored", summary.ignored},
                {"measured", summary.measured},
                {"filtered_out", summary.filtered_out}};
    if (summary.not_run > 0) {
        object["not_run"] = summary.not_run;
    }
    object["exec_time"] = seconds(summary.duration);
    write_line(out(), object);
}

// Closes the report when the run ends early: each test still running becomes a failed test whose
// reason is the cause, then the suite line follows. The parameter hides the member function out(),
// so everything here goes to the sink.
void JsonReporter::run_cut_short(const CutShort& end, TextSink& out) {
    LineWriter line(out);
    end.each_running([&](const CutShortTest& running) {
        // The literal pieces hold the keys and punctuation; only values that may need escaping
        // pass through string(). The key order matches that of a time failure in test_finished.
        line << R"({"type":"test","name":)";
        line.string(running.test.name) << R"(,"event":"failed","reason":)";
        line.string(end.cause()) << R"(,"stdout":)";
        line.string(running.output) << "}\n";
    });
    line << R"({"type":"suite","event":"failed","passed":)";
    line.number(passed_) << R"(,"failed":)";
    // The running tests reported above never reached test_finished, so failed_ lacks them: with 2
    // counted failures and 3 tests running, the line says 5.
    line.number(failed_ + end.running_count()) << R"(,"ignored":)";
    line.number(ignored_) << R"(,"measured":0,"filtered_out":)";
    line.number(filtered_out_) << R"(,"exec_time":)";
    line.number(std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count())
        << "}\n";
}

}  // namespace harness::detail
