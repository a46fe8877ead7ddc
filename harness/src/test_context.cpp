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

namespace harness::detail {
namespace {

thread_local TestContext* this_thread = nullptr;

}  // namespace

std::string failure_report(std::string_view thread, std::string_view file, unsigned line,
                           unsigned column, std::string_view message) {
    return fmt::format("\nthread '{}' ({}) failed at {}:{}:{}:\n{}\n", thread, ::gettid(), file,
                       line, column, message);
}

void TestContext::add_failure(std::string_view file, unsigned line, unsigned column,
                              std::string message) {
    {
        const std::lock_guard lock(mutex_);
        if (!finished_) {
            write(failure_report(test_.name, file, line, column, message));
            recorded_.failures.push_back(std::move(message));
            return;
        }
    }
    // A thread the test left behind: its test has been reported already.
    const std::string file_name(file);
    record_stray_failure(Failure(std::move(message), {file_name.c_str(), line, column}));
}

void TestContext::add_skip(std::string reason) {
    const std::lock_guard lock(mutex_);
    if (!recorded_.skip_reason) {
        recorded_.skip_reason = std::move(reason);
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
        const auto& where = failure.where();
        context->add_failure(where.file_name(), where.line(), where.column(), failure.message());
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
