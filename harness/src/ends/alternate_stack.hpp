#pragma once
// An alternate signal stack for the calling thread: the fatal-signal report of a stack
// overflow needs a stack to run on.

#include <signal.h>

#include <cstddef>
#include <memory>

namespace harness::detail {

// How large an alternate signal stack is: the report needs little, a sanitizer's
// handler run after it more.
std::size_t alternate_stack_size();

// Makes `memory` (alternate_stack_size() bytes, which outlive the thread) the calling
// thread's alternate signal stack for the rest of its life, unless it has one already (a
// sanitizer's): one system call, two then. A thread starts with none.
void use_alternate_stack_for_life(char* memory);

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
