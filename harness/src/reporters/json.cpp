#include "json.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace harness::detail {
namespace {

using Json = nlohmann::ordered_json;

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

}  // namespace

void JsonReporter::tests_listed(const std::vector<const TestDesc*>& tests) {
    for (const TestDesc* test : tests) {
        const SourcePosition& position = test->position;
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
                    {"no_run", test->no_run}};
        if (test->ignore && !test->ignore_message.empty()) {
            object["ignore_message"] = std::string(test->ignore_message);
        }
        write_line(out(), object);
    }
}

void JsonReporter::run_started(const RunStart& start) {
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

void JsonReporter::test_finished(const TestOutcome& outcome) {
    Json object{{"type", "test"}, {"name", name_of(*outcome.desc)}};
    switch (outcome.result) {
        case TestResult::Ok:
            object["event"] = "ok";
            if (style().show_output && !outcome.output.empty()) {
                object["stdout"] = outcome.output;
            }
            break;
        case TestResult::Failed:
            object["event"] = "failed";
            object["stdout"] = outcome.output;
            break;
        case TestResult::TimeFailed:
            object["event"] = "failed";
            object["reason"] = "time limit exceeded";
            object["stdout"] = outcome.output;
            break;
        case TestResult::Ignored:
            object["event"] = "ignored";
            if (const auto reason = ignored_because(outcome); !reason.empty()) {
                object["message"] = std::string(reason);
            }
            break;
    }
    if (style().report_time && outcome.result != TestResult::Ignored) {
        object["exec_time"] = seconds(outcome.duration);
    }
    write_line(out(), object);
}

void JsonReporter::test_not_run(const TestDesc& test) {
    write_line(out(), Json{{"type", "test"}, {"event", "not_run"}, {"name", name_of(test)}});
}

void JsonReporter::run_finished(const RunSummary& summary) {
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

}  // namespace harness::detail
