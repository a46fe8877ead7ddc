#pragma once
// What a running test shares with the threads it starts (harness/thread.hpp): its name,
// where its output goes, the failures of its checks and its skip. A thread acts for at
// most one test: the test's own thread, or a thread that carries the test's context. A
// failed check on a thread that carries none is a stray: it fails the run, not a test.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture.hpp"
#include "harness/check.hpp"
#include "harness/registration.hpp"

namespace harness::detail {

// What the test and its threads recorded, taken when the test ends.
struct Recorded {
    std::vector<std::string> failures;  // each failed check's message, in order
    std::optional<std::string> skip_reason;
};

class TestContext : public std::enable_shared_from_this<TestContext> {
  public:
    // `capture`: whether the test's output goes into its buffer or to the console.
    TestContext(const TestDesc& test, bool capture) : test_(test), capture_(capture) {}

    const TestDesc& test() const { return test_; }
    CaptureBuffer& output() { return output_; }
    bool captures() const { return capture_; }

    // The report of a failure, `message` at `file:line:column`, written where the test's
    // output goes ("thread '{test}' ({tid}) failed at ..."), and the message kept; both in
    // the display form of outside text, as every message a report shows.
    void add_failure(std::string_view file, unsigned line, unsigned column,
                     std::string_view message);
    // A failed check's: its report shows the message and the contexts open where it
    // failed; the message kept (the reports for machines) adds what the report's form
    // has no room for (the compared expressions, the first difference).
    void add_failure(const Failure& failure);
    // The first skip is kept; it counts only when no check failed.
    void add_skip(std::string_view reason);
    // Writes `text` into the test's output: its capture, or standard error when it is not
    // captured or has ended.
    void write(std::string_view text);

    // Ends the test: what it recorded, taken. A thread that still carries the context
    // afterwards writes to the console, and its failed checks are strays.
    Recorded finish();
    bool finished();

  private:
    const TestDesc& test_;
    const bool capture_;
    CaptureBuffer output_;
    std::mutex mutex_;  // of what follows
    Recorded recorded_;
    bool finished_ = false;
};

// The context of the calling thread; null on a thread that acts for no test.
TestContext* this_thread_context();

// Makes the calling thread act for the test of `context` for as long as it lives: its
// checks report to the test, its std::cout/std::cerr/std::clog go into the test's output
// and an end of the process names the test. `running_id` is the test's entry among the
// running tests (ends/running_tests.hpp). Scopes nest: a run inside a test gives the
// thread back to the enclosing test afterwards.
class ContextScope {
  public:
    ContextScope(std::shared_ptr<TestContext> context, std::uint64_t running_id);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

  private:
    std::shared_ptr<TestContext> context_;
    TestContext* outer_;
    CaptureBuffer* outer_capture_;
    std::uint64_t outer_running_id_;
};

// Adds the failure of a soft check to the failures of the test this thread acts for and
// writes its report where the test's output goes. On a thread that acts for no test it is
// a stray, which fails the run; outside a run it raises the failure as a fatal check does.
void record_soft_failure(const Failure& failure);

// "thread '{name}' ({tid}) failed at {file}:{line}:{column}:\n{message}\n" after an
// empty line: the report of a failed check.
std::string failure_report(std::string_view thread, std::string_view file, unsigned line,
                           unsigned column, std::string_view message);

}  // namespace harness::detail
