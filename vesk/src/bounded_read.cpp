#include "bounded_read.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "unique_fd.hpp"

namespace vesk {
namespace {

// Reads up to `want` bytes of `fd` onto the end of `out`, straight into its storage (no
// buffer between: the hook's start-up pays for every page it touches), keeping at most
// `limit` bytes. The count read: 0 at the end of the stream, or once past the limit.
Expected<std::size_t> read_more(int fd, std::string_view name, std::size_t limit, std::size_t want,
                                FileText& out) {
    // One byte past the limit tells a text longer than the limit.
    want = std::min(want, limit + 1 - out.content.size());
    const std::size_t had = out.content.size();
    out.content.resize(had + want);
    const ssize_t n = retry_eintr([&] { return ::read(fd, out.content.data() + had, want); });
    out.content.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
        return os_error("read", name);
    }
    if (out.content.size() > limit) {
        out.content.resize(limit);
        out.truncated = true;
        return 0;
    }
    return static_cast<std::size_t>(n);
}

// Milliseconds from now to `deadline`, rounded up (a poll that wakes early would spin),
// 0 once it has passed.
int milliseconds_until(Deadline deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

Expected<FileText> read_stream_bounded(int fd, std::string_view name, std::size_t limit,
                                       Deadline deadline, StreamEnd& end) {
    FileText out;
    while (true) {
        // poll first, so that a writer who neither writes nor closes costs the budget at
        // most; a regular file is always ready. A writer who trickles is given up at the
        // same deadline: data that is always ready must not keep the run going.
        const int wait = milliseconds_until(deadline);
        pollfd ready{fd, POLLIN, 0};
        const int polled = wait == 0 ? 0 : retry_eintr([&] { return ::poll(&ready, 1, wait); });
        if (polled < 0) {
            return os_error("poll", name);
        }
        if (polled == 0) {
            return Error::of(ErrorKind::Busy, "read \"" + std::string(name) +
                                                  "\": still open and incomplete when the time "
                                                  "budget ran out");
        }
        if ((ready.revents & POLLNVAL) != 0) {
            return os_error("read", name, EBADF);
        }
        // Small first: a payload is a few hundred bytes, and each page touched costs.
        const std::size_t want =
            std::min<std::size_t>(std::max<std::size_t>(out.content.size(), 1024), 65536);
        const std::size_t had = out.content.size();
        const Expected<std::size_t> got = read_more(fd, name, limit, want, out);
        if (!got) {
            return got.error();
        }
        // Only the new bytes are looked at: the text is never scanned twice.
        if (got.value() == 0 || end.feed(std::string_view(out.content).substr(had))) {
            return out;
        }
    }
}

Expected<void> read_file_into(const std::string& path, std::size_t limit, FileText& out) {
    out.content.clear();
    out.truncated = false;
    // Non-blocking, so that opening a FIFO does not wait for a writer; for a regular
    // file the flag changes nothing.
    const UniqueFd fd(
        retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd.valid()) {
        return os_error("open", path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A directory or a device is no file to read; a FIFO would block forever.
        return os_error("read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // A file of known size is read whole in one call, asking one byte more to see a file
    // that has grown past it; files whose size reads as 0 (/proc) are read to their end.
    const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    int early_ends = 0;
    while (true) {
        const std::size_t have = out.content.size();
        const std::size_t want = size > have ? size - have + 1 : 16384;
        const Expected<std::size_t> got = read_more(fd.get(), path, limit, want, out);
        if (!got) {
            return got.error();
        }
        if (out.truncated) {
            return {};
        }
        if (got.value() == 0) {
            if (out.content.size() >= size) {
                return {};
            }
            // The end before the size: a short read, as FUSE and network file systems
            // return them, and never the end of the data. Asked again, then an error.
            if (++early_ends == 3) {
                return Error::of(ErrorKind::Failed, "read \"" + path + "\": it ended after " +
                                                        std::to_string(out.content.size()) +
                                                        " of its " + std::to_string(size) +
                                                        " bytes");
            }
            continue;
        }
        // All of it, and the byte asked for beyond did not come: the end.
        if (size > 0 && out.content.size() >= size && got.value() < want) {
            return {};
        }
    }
}

Expected<FileText> read_file_bounded(const std::string& path, std::size_t limit) {
    FileText out;
    if (auto read = read_file_into(path, limit, out); !read) {
        return read.error();
    }
    return out;
}

}  // namespace vesk
