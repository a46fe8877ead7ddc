#pragma once
// Per-thread capture of std::cout, std::cerr and std::clog.
//
// While a CaptureScope lives, the three streams write through a dispatcher: a thread
// that has a capture buffer set writes into it; any other thread writes straight to
// file descriptor 1 or 2, unbuffered, so that its output keeps its place among the
// lines of the report. Scopes nest (a harness test may run the runner): only the
// outermost one swaps the streams' buffers.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace harness::detail {

// One test's captured output: appended by the test's thread and the threads that carry
// its context (one at a time), taken whole when the test ends, and read so far by the
// report of an unexpected end, from another thread or from a signal handler that may have
// interrupted an append (one that the allocator aborts, say). So the text lives in blocks
// that are only ever appended to: a reader sees the last block published, which an append
// never changes below its published size, and a block replaced while a reader looks at
// it is kept until the buffer is destroyed.
class CaptureBuffer {
  public:
    CaptureBuffer() = default;
    ~CaptureBuffer();
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;

    // Appends `text`; false once the buffer was taken (the test has ended), when the
    // text belongs on the console instead.
    bool append(std::string_view text);
    // Everything captured, leaving the buffer empty and refusing later appends.
    std::string take();
    // Calls `visit(text so far)`; from any thread, even a signal handler: takes no lock
    // and allocates nothing.
    template <class Visit>
    void visit_so_far(Visit&& visit) const;

  private:
    struct Block;
    void replace_block(Block* next);

    std::mutex writer_;  // appends and take; readers never take it
    bool taken_ = false;
    std::atomic<Block*> block_{nullptr};
    mutable std::atomic<int> readers_{0};
    Block* retired_ = nullptr;  // replaced while a reader looked: freed with the buffer
};

class CaptureScope {
  public:
    CaptureScope();
    ~CaptureScope();
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

    struct Installed;

  private:
    std::unique_ptr<Installed> state_;
};

// A test that writes through the standard streams beside the others, for as long as it
// lives. The buffer of std::cout, std::cerr and std::clog is one for the whole process:
// a test that replaces it (with an ostringstream's, to see what a function prints) while
// other tests run receives their output too, from several threads at once, and leaves
// them writing into a buffer that may be gone. So while the scope's tests run side by
// side, a write to a standard stream that finds its buffer replaced puts the harness's
// back first (the stream's tie is the harness's, and is flushed before every write), and
// the test whose thread's stack holds the replacing buffer fails, saying why; when no
// test's does (a buffer on the heap), every test running then fails. A test that runs
// alone may replace it.
class SharingStreams {
  public:
    SharingStreams();
    ~SharingStreams();
    SharingStreams(const SharingStreams&) = delete;
    SharingStreams& operator=(const SharingStreams&) = delete;

    // After the test's function: why the test fails, when a buffer was replaced while it
    // ran beside others or it left one replaced (which is put back).
    std::optional<std::string> check_at_end() const;

    // Blames this test for replacing `stream` (its bit) when its thread's stack holds
    // `buffer`. Under the registry's lock.
    bool blame_if_owner(const void* buffer, unsigned stream);

    // Whether another test shared the streams at any time while this one ran.
    bool met_others() const { return met_others_.load(std::memory_order_relaxed); }

  private:
    friend class NestedRun;
    bool stack_holds(const void* address) const;

    SharingStreams* outer_;  // the thread's before (a run nested in a test)
    pthread_t thread_;
    std::uint64_t replacements_before_;
    std::atomic<unsigned> blamed_{0};  // the streams this test replaced, as bits
    bool suspended_ = false;           // running a nested run; under the registry's lock
    std::atomic<bool> met_others_{false};
};

// A run nested in the calling thread's test (the harness's own tests run runs): while it
// lasts, that test writes nothing beside the tests it runs, which it does not count as
// its own, nor what they meet.
class NestedRun {
  public:
    NestedRun();
    ~NestedRun();
    NestedRun(const NestedRun&) = delete;
    NestedRun& operator=(const NestedRun&) = delete;

  private:
    SharingStreams* test_;
};

// Sets (or, with nullptr, clears) the calling thread's capture buffer; returns the
// buffer set before.
CaptureBuffer* set_thread_capture(CaptureBuffer* buffer);

struct CaptureBuffer::Block {
    std::size_t capacity = 0;
    std::atomic<std::size_t> size{0};
    Block* retired_next = nullptr;
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

template <class Visit>
void CaptureBuffer::visit_so_far(Visit&& visit) const {
    // Counted before the block is read: the owner then keeps the block it replaces.
    readers_.fetch_add(1);
    Block* const block = block_.load();
    visit(block == nullptr
              ? std::string_view()
              : std::string_view(block->data(), block->size.load(std::memory_order_acquire)));
    readers_.fetch_sub(1);
}

}  // namespace harness::detail
