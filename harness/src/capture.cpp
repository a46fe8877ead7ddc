#include "capture.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <streambuf>
#include <string_view>
#include <utility>

#include "fd_output.hpp"

namespace harness::detail {
namespace {

thread_local CaptureBuffer* thread_buffer = nullptr;

// An unbuffered streambuf: every write reaches xsputn/overflow and is dispatched on
// the writing thread's capture buffer.
class DispatchBuf : public std::streambuf {
  public:
    explicit DispatchBuf(int fd) : fd_(fd) {}

  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        const std::string_view text(data, static_cast<std::size_t>(size));
        if (thread_buffer != nullptr && thread_buffer->append(text)) {
            return size;
        }
        // One writer at a time keeps each piece whole on the console. A failed console
        // write is not passed on: it would put the shared stream into a bad state and
        // silence the captured output of every other test; the report notices a broken
        // stdout on its own.
        const std::lock_guard lock(console_mutex());
        (void)write_all(fd_, text);
        return size;
    }

    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return traits_type::not_eof(ch);
        }
        const char c = traits_type::to_char_type(ch);
        return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
    }

  private:
    static std::mutex& console_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    int fd_;
};

}  // namespace

struct CaptureScope::Installed {
    DispatchBuf out{STDOUT_FILENO};
    DispatchBuf err{STDERR_FILENO};
    std::streambuf* saved_cout = nullptr;
    std::streambuf* saved_cerr = nullptr;
    std::streambuf* saved_clog = nullptr;
};

namespace {
std::mutex scope_mutex;
int scope_depth = 0;
}  // namespace

CaptureScope::CaptureScope() {
    const std::lock_guard lock(scope_mutex);
    if (scope_depth++ > 0) {
        return;
    }
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    state_ = std::make_unique<Installed>();
    state_->saved_cout = std::cout.rdbuf(&state_->out);
    state_->saved_cerr = std::cerr.rdbuf(&state_->err);
    state_->saved_clog = std::clog.rdbuf(&state_->err);
}

CaptureScope::~CaptureScope() {
    const std::lock_guard lock(scope_mutex);
    --scope_depth;
    if (!state_) {
        return;
    }
    std::cout.rdbuf(state_->saved_cout);
    std::cerr.rdbuf(state_->saved_cerr);
    std::clog.rdbuf(state_->saved_clog);
}

CaptureBuffer* set_thread_capture(CaptureBuffer* buffer) {
    return std::exchange(thread_buffer, buffer);
}

namespace {

void free_block(void* block) {
    ::operator delete(block);
}

}  // namespace

CaptureBuffer::~CaptureBuffer() {
    replace_block(nullptr);
    while (retired_ != nullptr) {
        free_block(std::exchange(retired_, retired_->retired_next));
    }
}

void CaptureBuffer::replace_block(Block* next) {
    Block* const previous = block_.exchange(next);
    if (previous == nullptr) {
        return;
    }
    // Read after the exchange (both sequentially consistent): a reader not counted yet
    // loads the new block.
    if (readers_.load() == 0) {
        free_block(previous);
    } else {
        previous->retired_next = retired_;
        retired_ = previous;
    }
}

bool CaptureBuffer::append(std::string_view text) {
    const std::lock_guard lock(writer_);
    if (taken_) {
        return false;
    }
    Block* block = block_.load(std::memory_order_relaxed);
    const std::size_t size = block == nullptr ? 0 : block->size.load(std::memory_order_relaxed);
    if (block == nullptr || block->capacity - size < text.size()) {
        const std::size_t capacity = std::max(
            {std::size_t{256}, size + text.size(), block == nullptr ? 0 : 2 * block->capacity});
        auto* const grown = new (::operator new(sizeof(Block) + capacity)) Block;
        grown->capacity = capacity;
        if (size > 0) {
            std::memcpy(grown->data(), block->data(), size);
        }
        grown->size.store(size, std::memory_order_relaxed);
        replace_block(grown);
        block = grown;
    }
    std::memcpy(block->data() + size, text.data(), text.size());
    block->size.store(size + text.size(), std::memory_order_release);
    return true;
}

std::string CaptureBuffer::take() {
    const std::lock_guard lock(writer_);
    taken_ = true;
    std::string text;
    visit_so_far([&](std::string_view so_far) { text.assign(so_far); });
    replace_block(nullptr);
    return text;
}

}  // namespace harness::detail
