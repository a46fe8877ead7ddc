#pragma once
// Descriptor ownership, and the two habits of every system call here: a call interrupted
// by a signal is restarted, and a failure becomes an Error that names what it was done to.

#include <cerrno>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vesk {

// An open file descriptor, closed when the owner goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// Restarts calls interrupted by a signal.
template <class F>
auto retry_eintr(F call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The failure of `action` on `path`: action "path": reason.
Error os_error(std::string_view action, std::string_view path, int code = errno);

}  // namespace vesk
