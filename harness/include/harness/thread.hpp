#pragma once
// Threads that a test starts and that act for it: a check that fails on one belongs to
// the test. A soft check records its failure in the test and the thread goes on; a fatal
// check (or harness::fail, harness::expect, an exception) ends the thread and fails the
// test; harness::skip ends the thread and skips the test unless a check failed. What the
// thread writes to std::cout, std::cerr and std::clog goes into the test's output.
//
//   QOR_TEST(workers_agree) {
//       harness::TestThread worker([] { QOR_CHECK_EQ(compute(), 42); });
//       QOR_SOFT_CHECK_EQ(compute(), 42);
//   }  // the worker is joined here, as std::jthread does
//
// For threads the test does not start itself (std::async, a pool), in_this_test wraps
// the function they call:
//
//   auto done = std::async(std::launch::async, harness::in_this_test([] { QOR_CHECK(ok()); }));
//
// A check that fails on a thread carrying no test's context (a plain std::thread) is not
// known to belong to any test: a soft one is reported on standard error and fails the
// run; a fatal one ends the process with its report. Either way the run ends with status
// 101. A thread still running when its test has ended writes to the console, and its
// failed checks fail the run.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace harness {
namespace detail {

class TestContext;

// The test that the calling thread acts for, to be carried to another thread.
struct CarriedTest {
    std::shared_ptr<TestContext> context;  // null: the calling thread acts for no test
    std::uint64_t running_id = 0;
};

CarriedTest carry_this_test();

// Calls `body(argument)` acting for `carried`: what the call's checks and exceptions
// raise is recorded as the test's. Without a test, calls it as it is.
void act_for(const CarriedTest& carried, void (*body)(void*), void* argument);

}  // namespace detail

// A callable that runs `F` acting for the test that made it (in_this_test).
template <class F>
class InThisTest {
  public:
    explicit InThisTest(F function)
        : carried_(detail::carry_this_test()), function_(std::move(function)) {}

    template <class... Args>
    void operator()(Args&&... args) {
        static_assert(std::is_void_v<std::invoke_result_t<F&, Args...>>,
                      "in_this_test: the function must return nothing (a failed check leaves no "
                      "value to return); hand results back through a captured variable");
        auto call = [&] { std::invoke(function_, std::forward<Args>(args)...); };
        detail::act_for(
            carried_, [](void* called) { (*static_cast<decltype(call)*>(called))(); }, &call);
    }

  private:
    detail::CarriedTest carried_;
    F function_;
};

// `function`, to be called on another thread on behalf of the calling test.
template <class F>
InThisTest<std::decay_t<F>> in_this_test(F&& function) {
    return InThisTest<std::decay_t<F>>(std::forward<F>(function));
}

// A thread that acts for the test that starts it, joined when it is destroyed.
class TestThread {
  public:
    TestThread() noexcept = default;
    template <class F, class... Args>
    explicit TestThread(F&& function, Args&&... args)
        : thread_(in_this_test(std::forward<F>(function)), std::forward<Args>(args)...) {}
    ~TestThread() { join(); }
    TestThread(TestThread&&) noexcept = default;
    TestThread& operator=(TestThread&& other) noexcept {
        join();
        thread_ = std::move(other.thread_);
        return *this;
    }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    // Waits for the thread to end, if it has not been joined yet.
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool joinable() const noexcept { return thread_.joinable(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }

  private:
    std::thread thread_;
};

}  // namespace harness
