#pragma once
// A run cut short: the process ends in a way the run did not choose (a test called
// exit(), a fatal signal, an interrupt), and each report writes what it still lacks,
// so that the machine-readable ones stay whole: the tests that were running, as errors
// with their output so far, and the totals. This may happen inside a signal handler,
// with the heap in any state: what runs from here allocates nothing, takes no lock, and
// writes through a TextSink.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "harness/registration.hpp"

namespace harness::detail {

// Where text goes, in pieces.
class TextSink {
  public:
    virtual void write(std::string_view text) = 0;

  protected:
    ~TextSink() = default;
};

// A test that was running when the run was cut short.
struct CutShortTest {
    const TestDesc& test;
    std::string_view output;  // captured so far
    std::chrono::nanoseconds running_for;
};

class CutShort {
  public:
    // "the process exited", "the process received SIGSEGV (Segmentation fault)", "the run
    // was interrupted by SIGINT": what each test that was running failed of.
    virtual std::string_view cause() const = 0;
    virtual std::size_t running_count() const = 0;
    // Calls `visit(const CutShortTest&)` for each test that was running, in the order
    // they started.
    template <class Visit>
    void each_running(Visit&& visit) const {
        using Callable = std::remove_reference_t<Visit>;
        visit_running([](void* callable,
                         const CutShortTest& test) { (*static_cast<Callable*>(callable))(test); },
                      &visit);
    }

  protected:
    ~CutShort() = default;

  private:
    virtual void visit_running(void (*visit)(void* context, const CutShortTest& test),
                               void* context) const = 0;
};

}  // namespace harness::detail
