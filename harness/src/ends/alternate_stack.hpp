#pragma once
// An alternate signal stack for the calling thread: the fatal-signal report of a stack
// overflow needs a stack to run on.

#include <signal.h>

#include <memory>

namespace harness::detail {

// Gives the calling thread an alternate signal stack, unless it has one (a sanitizer's,
// say), for as long as it lives.
class AlternateSignalStack {
  public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  private:
    std::unique_ptr<char[]> memory_;
    stack_t previous_{};
};

}  // namespace harness::detail
