#pragma once
// Per-thread capture of std::cout, std::cerr and std::clog.
//
// While a CaptureScope lives, the three streams write through a dispatcher: a thread
// that has a capture buffer set writes into it; any other thread writes straight to
// file descriptor 1 or 2, unbuffered, so that its output keeps its place among the
// lines of the report. Scopes nest (a harness test may run the runner): only the
// outermost one swaps the streams' buffers.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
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

  private:
    struct Installed;
    std::unique_ptr<Installed> state_;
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
