#include "test_context.hpp"

#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "ends/end_report.hpp"
#include "ends/running_tests.hpp"
#include "ends/stray_checks.hpp"
#include "fd_output.hpp"
#include "harness/thread.hpp"
#include "invoke.hpp"
#include "qor/text/display.hpp"

namespace harness::detail {
namespace {

thread_local TestContext* this_thread = nullptr;

// A message as every report shows it. Messages carry texts from outside the program (a
// tool's output, an exception's what(), a value a check compares): what could steer a
// terminal is escaped here, where every message of a test passes.
std::string shown(std::string_view message) {
    return qor::text::display_form(message, qor::text::Layout::Lines);
}

// What the failure report of a failed check shows: its message, then the contexts open
// where it failed.
std::string reported(const Failure& failure) {
    return failure.context().empty() ? failure.message()
                                     : failure.message() + "\n" + failure.context();
}

// What the reports for machines show of it (the test's failure message): the same, and
// what the message's form has no room for.
std::string in_full(const Failure& failure) {
    return failure.details().empty() ? reported(failure)
                                     : reported(failure) + "\n" + failure.details();
}

}  // namespace

std::string failure_report(std::string_view thread, std::string_view file, unsigned line,
                           unsigned column, std::string_view message) {
    return fmt::format("\nthread '{}' ({}) failed at {}:{}:{}:\n{}\n", thread, ::gettid(), file,
                       line, column, message);
}

namespace {

// A failure of a thread the test left behind: its test has been reported already.
void record_late_failure(std::string_view file, unsigned line, unsigned column,
                         std::string message) {
    const std::string file_name(file);
    record_stray_failure(Failure(std::move(message), {file_name.c_str(), line, column}));
}

}  // namespace

void TestContext::add_failure(std::string_view file, unsigned line, unsigned column,
                              std::string_view message) {
    std::string kept = shown(message);
    {
        const std::lock_guard lock(mutex_);
        if (!finished_) {
            write(failure_report(test_.name, file, line, column, kept));
            recorded_.failures.push_back(std::move(kept));
            return;
        }
    }
    record_late_failure(file, line, column, std::move(kept));
}

void TestContext::add_failure(const Failure& failure) {
    const auto& where = failure.where();
    {
        const std::lock_guard lock(mutex_);
        if (!finished_) {
            write(failure_report(test_.name, where.file_name(), where.line(), where.column(),
                                 shown(reported(failure))));
            recorded_.failures.push_back(shown(in_full(failure)));
            return;
        }
    }
    record_late_failure(where.file_name(), where.line(), where.column(), reported(failure));
}

void TestContext::add_skip(std::string_view reason) {
    const std::lock_guard lock(mutex_);
    if (!recorded_.skip_reason) {
        recorded_.skip_reason = shown(reason);
    }
}

void TestContext::write(std::string_view text) {
    if (!capture_ || !output_.append(text)) {
        static_cast<void>(write_all(STDERR_FILENO, text));
    }
}

Recorded TestContext::finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    return std::exchange(recorded_, {});
}

bool TestContext::finished() {
    const std::lock_guard lock(mutex_);
    return finished_;
}

TestContext* this_thread_context() {
    return this_thread;
}

ContextScope::ContextScope(std::shared_ptr<TestContext> context, std::uint64_t running_id)
    : context_(std::move(context)),
      outer_(std::exchange(this_thread, context_.get())),
      outer_capture_(set_thread_capture(context_->captures() ? &context_->output() : nullptr)),
      outer_running_id_(exchange_running_id_of_this_thread(running_id)) {}

ContextScope::~ContextScope() {
    exchange_running_id_of_this_thread(outer_running_id_);
    set_thread_capture(outer_capture_);
    this_thread = outer_;
}

void record_soft_failure(const Failure& failure) {
    TestContext* const context = this_thread_context();
    if (context != nullptr) {
        context->add_failure(failure);
        return;
    }
    // Outside a run nothing would count a stray: the failure stops the caller instead.
    if (!armed_here()) {
        throw failure;
    }
    record_stray_failure(failure);
}

CarriedTest carry_this_test() {
    return {this_thread != nullptr ? this_thread->shared_from_this() : nullptr,
            running_id_of_this_thread()};
}

void act_for(const CarriedTest& carried, void (*body)(void*), void* argument) {
    if (!carried.context) {
        body(argument);
        return;
    }
    const ContextScope scope(carried.context, carried.running_id);
    try {
        body(argument);
    } catch (...) {
        record_escaped(*carried.context);
    }
}

}  // namespace harness::detail
