#pragma once
// Undoing a test's outside effects when the run is interrupted (SIGINT, SIGTERM).
//
// Whatever a test leaves outside the process (a child it started, scratch files) is
// registered with the way to undo it, for as long as it exists:
//
//   const harness::InterruptCleanup stop_child([pid] { ::kill(pid, SIGKILL); });
//
// When the run is interrupted, the runner says which tests were interrupted, calls
// every registered cleanup, newest first, on a thread of its own (never inside a signal
// handler), and ends the process with the signal's status. A cleanup runs while its
// test may still be running: it must be safe to call at any moment of the resource's
// life, it must not create or destroy an InterruptCleanup, and it should not throw
// (an exception it throws is dropped).
//
// Once the cleanups have run, the test must not remake what they undid: a cleanup
// registered after them is called at once and its thread waits for the end of the
// process, and a test calls stop_if_interrupted() where an interrupt may have cut it
// short (after a wait for a child that a cleanup may have killed, before writing into
// a directory that a cleanup may have removed).

#include <cstdint>
#include <functional>

namespace harness {

class InterruptCleanup {
  public:
    // Registers `undo` until this object is destroyed.
    explicit InterruptCleanup(std::function<void()> undo);
    // Unregisters; waits while the cleanups are being run, so that after it returns
    // `undo` is neither running nor will run.
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
    InterruptCleanup(InterruptCleanup&&) = delete;
    InterruptCleanup& operator=(InterruptCleanup&&) = delete;

  private:
    std::uint64_t id_;
};

// Returns at once, unless the run is ending by an interrupt: then the calling thread
// waits for the end of the process and never returns.
void stop_if_interrupted();

}  // namespace harness
