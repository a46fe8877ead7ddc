/*
 * Closes owned descriptors on assignment and destruction, with a negative number meaning there is
 * none, and words failed system calls as errors.
 */
#include "unique_fd.hpp"

#include <unistd.h>

namespace vesk {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Error os_error(std::string_view action, std::string_view path, int code) {
    return Error::from_errno(code, std::string(action) + " \"" + std::string(path) + "\"");
}

}  // namespace vesk
