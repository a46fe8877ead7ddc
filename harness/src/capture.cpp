#include "capture.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <mutex>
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
        if (thread_buffer != nullptr) {
            thread_buffer->append(text);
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

void CaptureBuffer::append(std::string_view text) {
    const std::lock_guard lock(mutex_);
    text_.append(text);
}

std::string CaptureBuffer::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(text_, {});
}

}  // namespace harness::detail
