#pragma once
// Per-thread capture of std::cout, std::cerr and std::clog.
//
// While a CaptureScope lives, the three streams write through a dispatcher: a thread
// that has a capture buffer set writes into it; any other thread writes straight to
// file descriptor 1 or 2, unbuffered, so that its output keeps its place among the
// lines of the report. Scopes nest (a harness test may run the runner): only the
// outermost one swaps the streams' buffers.

#include <memory>
#include <string>

namespace harness::detail {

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
std::string* set_thread_capture(std::string* buffer);

}  // namespace harness::detail
