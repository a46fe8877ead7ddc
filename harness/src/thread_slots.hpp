#pragma once
// The threads tests run on: a new thread for each test, on memory kept for the run. A
// slot per test running at once holds the thread's stack (below it a guard page) and its
// alternate signal stack, mapped when the slot is first used. Otherwise glibc maps a
// stack per thread, or takes one from its cache and hands its memory back (madvise) as
// the thread ends, and the alternate stack costs an allocation and three system calls a
// test. The stack keeps the pages its tests touched until the run ends.

#include <pthread.h>

#include <cstddef>

#include "harness/result.hpp"

namespace harness::detail {

class ThreadSlot {
  public:
    ThreadSlot() = default;
    // Joins a thread not joined yet, then unmaps.
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // Joins the slot's last thread, then starts `body(argument)` on a new one, which
    // has an alternate signal stack for its life. Without the slot's memory (it could
    // not be mapped) the thread gets glibc's stack. The error says why no thread started.
    Expected<void> start(void (*body)(void*), void* argument);
    // Waits for the slot's thread to end, unless it has been joined.
    void join();

  private:
    static void* run(void* slot);
    bool map();

    char* memory_ = nullptr;  // the alternate stack, the guard page, the stack
    std::size_t mapped_ = 0;
    std::size_t stack_size_ = 0;
    bool unmappable_ = false;
    pthread_t thread_{};
    bool joinable_ = false;
    void (*body_)(void*) = nullptr;
    void* argument_ = nullptr;
};

}  // namespace harness::detail
