#pragma once
// What code that may run inside a signal handler uses: a lock it only tries, writes
// that allocate nothing and report nothing (the process is ending), and the words for
// a signal.

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string_view>

#include "interfaces/cut_short.hpp"

namespace harness::detail {

// Tries `mutex` for up to a fifth of a second. Its holder may be the very thread a
// signal interrupted, which would never let go: hence no plain lock.
bool try_lock_briefly(std::mutex& mutex);

// Writes `text` to `fd` as far as it can, retrying on interruption.
void write_raw(int fd, std::string_view text);

// "SEGV" and "Segmentation fault" for SIGSEGV, from tables that need no allocation.
const char* signal_abbreviation(int signal);
const char* signal_description(int signal);

// `parts` joined into `buffer`, as much as fits.
std::string_view join_into(std::span<char> buffer, std::initializer_list<std::string_view> parts);

// A TextSink that gathers text in a buffer of its own and writes it to a descriptor with
// write_raw: allocates nothing.
class RawFdSink final : public TextSink {
  public:
    explicit RawFdSink(int fd) : fd_(fd) {}
    ~RawFdSink() { flush(); }
    RawFdSink(const RawFdSink&) = delete;
    RawFdSink& operator=(const RawFdSink&) = delete;

    void write(std::string_view text) override;
    void flush();

  private:
    int fd_;
    std::size_t used_ = 0;
    char buffer_[4096];
};

}  // namespace harness::detail
