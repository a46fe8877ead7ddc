#include "file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

namespace vesk {

Expected<ExclusiveLock> ExclusiveLock::acquire(const std::string& path, Deadline deadline) {
    // Non-blocking, so that a FIFO in its place cannot hold the run (locks never block here).
    UniqueFd fd(retry_eintr([&] {
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    }));
    if (!fd.valid()) {
        return os_error("open", path);
    }
    // Never blocks: a holder that does not let go costs this run its turn, not the host.
    for (int tries = 0;; ++tries) {
        if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0) {
            return ExclusiveLock(std::move(fd));
        }
        if (errno != EWOULDBLOCK || !pause_before_retry(deadline, tries)) {
            return os_error("lock", path);
        }
    }
}

}  // namespace vesk
