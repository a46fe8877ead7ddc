#include "logfile.hpp"

namespace harness::runner {

void LogfileReporter::test_finished(const TestOutcome& outcome) {
    switch (outcome.result) {
        case TestResult::Ok:
            out_ << "ok ";
            break;
        case TestResult::Ignored:
            out_ << "ignored ";
            break;
        case TestResult::Failed:
        case TestResult::TimeFailed:
            out_ << "failed ";
            break;
    }
    out_ << outcome.desc->name << '\n';
}

}  // namespace harness::runner
