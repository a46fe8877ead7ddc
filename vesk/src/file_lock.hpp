#pragma once
// An exclusive advisory lock on a lock file, taken without ever blocking.

#include <string>

#include "deadline.hpp"
#include "result.hpp"
#include "unique_fd.hpp"

namespace vesk {

// Held until the owner goes.
class ExclusiveLock {
  public:
    // Tries until `deadline`; a lock still held by another process then fails with
    // EWOULDBLOCK.
    static Expected<ExclusiveLock> acquire(const std::string& path, Deadline deadline);

  private:
    explicit ExclusiveLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing the descriptor releases the lock
};

}  // namespace vesk
