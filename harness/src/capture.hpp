#pragma once
// Per-thread capture of std::cout, std::cerr and std::clog.
//
// While a CaptureScope lives, the three streams write through a dispatcher: a thread
// that has a capture buffer set writes into it; any other thread writes straight to
// file descriptor 1 or 2, unbuffered, so that its output keeps its place among the
// lines of the report. Scopes nest (a harness test may run the runner): only the
// outermost one swaps the streams' buffers.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ends/signal_safe.hpp"

namespace harness::detail {

// One test's captured output: appended by the test's thread, taken whole when the test
// ends, and read so far by the report of an unexpected end, from another thread or a
// signal handler: hence the lock, which that report only tries.
class CaptureBuffer {
  public:
    void append(std::string_view text);
    // Everything captured, leaving the buffer empty.
    std::string take();
    // Calls `visit(text so far)` unless the lock stays taken (its holder may be the
    // very thread a signal interrupted); false then. Allocates nothing.
    template <class Visit>
    bool try_visit(Visit&& visit) const;

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

class CaptureScope {
  public:
    CaptureScope();
    ~CaptureScope();
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

  private:
    struct Installed;
    std::unique_ptr<Installed> state_;
};

// Sets (or, with nullptr, clears) the calling thread's capture buffer; returns the
// buffer set before.
CaptureBuffer* set_thread_capture(CaptureBuffer* buffer);

template <class Visit>
bool CaptureBuffer::try_visit(Visit&& visit) const {
    if (!try_lock_briefly(mutex_)) {
        return false;
    }
    const std::lock_guard lock(mutex_, std::adopt_lock);
    visit(std::string_view(text_));
    return true;
}

}  // namespace harness::detail
