// A fixture's tear-down after its test's body, however the body ended.
#include <exception>
#include <string>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "test_context.hpp"

namespace harness::detail {
namespace {

// Runs `tear_down` after a body that ended by a skip or an exception, which will go on
// up: what `tear_down` raises is recorded as a failure of the test, not thrown over it.
void tear_down_recorded(Step tear_down, SourceLocation test) {
    try {
        tear_down();
    } catch (const Failure& failure) {
        record_soft_failure(failure);
    } catch (const SkipTest&) {
        // The body has ended already: how it ended decides between a skip and a failure.
    } catch (const std::exception& error) {
        record_soft_failure(Failure(fmt::format("tear_down() threw an exception of type {}: {}",
                                                current_exception_type(), quoted(error.what())),
                                    test));
    } catch (...) {
        record_soft_failure(Failure(
            fmt::format("tear_down() threw an exception of type {}", current_exception_type()),
            test));
    }
}

}  // namespace

void run_then_tear_down(Step body, Step tear_down, SourceLocation test) {
    std::exception_ptr ended;
    try {
        body();
    } catch (const Failure& failure) {
        // Reported now, as a soft check's failure is: the body has stopped and the test
        // has failed, and the report stands before whatever the tear-down reports.
        record_soft_failure(failure);
    } catch (...) {
        ended = std::current_exception();
    }
    if (!ended) {
        // Nothing is pending: the tear-down's failure, if any, ends the test as its own.
        tear_down();
        return;
    }
    tear_down_recorded(tear_down, test);
    std::rethrow_exception(ended);
}

}  // namespace harness::detail
