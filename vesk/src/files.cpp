#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>

namespace vesk {
namespace {

// The failure of `action` on `path`: action "path": reason.
Error os_error(std::string_view action, std::string_view path, int code = errno) {
    return Error::from_errno(code, std::string(action) + " \"" + std::string(path) + "\"");
}

// Restarts calls interrupted by a signal.
template <class F>
auto retry_eintr(F call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

Expected<void> write_all(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
        if (n < 0) {
            return os_error("write", path);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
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

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

namespace {

// Appends one read of `fd` to `out`, up to its limit; false at the end of the stream or
// the limit.
Expected<bool> read_more(int fd, std::string_view name, std::size_t limit, FileText& out) {
    char buffer[16384];
    const ssize_t n = retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) {
        return os_error("read", name);
    }
    const auto got = static_cast<std::size_t>(n);
    if (out.content.size() + got > limit) {
        out.content.append(buffer, limit - out.content.size());
        out.truncated = true;
        return false;
    }
    out.content.append(buffer, got);
    return got != 0;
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
                                       Deadline deadline, bool (*is_whole)(std::string_view)) {
    FileText out;
    while (true) {
        // poll first, so that a writer who neither writes nor closes costs the budget at
        // most; a regular file is always ready.
        pollfd ready{fd, POLLIN, 0};
        const int polled =
            retry_eintr([&] { return ::poll(&ready, 1, milliseconds_until(deadline)); });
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
        const Expected<bool> more = read_more(fd, name, limit, out);
        if (!more) {
            return more.error();
        }
        if (!more.value() || is_whole(out.content)) {
            return out;
        }
    }
}

Expected<FileText> read_file_bounded(const std::string& path, std::size_t limit) {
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
    FileText out;
    while (true) {
        const Expected<bool> more = read_more(fd.get(), path, limit, out);
        if (!more) {
            return more.error();
        }
        if (!more.value()) {
            return out;
        }
    }
}

std::string temporary_name(std::string_view name) {
    return "." + std::string(name) + ".tmp";
}

Expected<Replacement> write_file_atomic(const std::string& dir, std::string_view name,
                                        std::string_view content, Durability durability) {
    const std::string target = join_path(dir, name);
    const std::string temp = join_path(dir, temporary_name(name));
    // A leftover is removed rather than opened: whatever it is, it is not followed.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        return os_error("remove", temp);
    }
    UniqueFd fd(retry_eintr([&] {
        return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    if (!fd.valid()) {
        return os_error("create", temp);
    }
    Expected<void> written = write_all(fd.get(), content, temp);
    // The content must be on disk before the name points at it.
    if (written && durability == Durability::Durable && ::fsync(fd.get()) != 0) {
        written = os_error("fsync", temp);
    }
    if (written && ::close(fd.release()) != 0) {
        written = os_error("close", temp);
    }
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
        written = os_error("rename", target);
    }
    if (!written) {
        ::unlink(temp.c_str());
        return written.error();
    }
    if (durability == Durability::Unsynced) {
        return Replacement{};
    }
    // The rename itself lasts only once the directory is synced. Its failure comes too
    // late to undo anything: the new content is in place, and the caller says so.
    const UniqueFd directory(
        retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!directory.valid()) {
        return Replacement{os_error("open", dir)};
    }
    if (::fsync(directory.get()) != 0) {
        return Replacement{os_error("fsync", dir)};
    }
    return Replacement{};
}

Expected<void> make_directories(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return os_error("mkdir", path, ENOENT);
    }
    if (is_directory(path)) {
        return {};
    }
    // Each ancestor in turn, then the path itself; existing ones are passed over.
    std::size_t end = path.find_first_not_of('/');
    while (end != std::string::npos) {
        end = path.find('/', end);
        const std::string prefix = path.substr(0, end);
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return os_error("mkdir", prefix);
        }
        end = end == std::string::npos ? end : path.find_first_not_of('/', end);
    }
    if (!is_directory(path)) {
        return os_error("mkdir", path, ENOTDIR);
    }
    return {};
}

Expected<void> touch_file(const std::string& path) {
    // Non-blocking: opening a FIFO for writing would wait for a reader.
    const UniqueFd fd(retry_eintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    }));
    struct stat st {};
    // ENXIO: a FIFO without a reader.
    if ((!fd.valid() && errno == ENXIO) ||
        (fd.valid() && ::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode))) {
        return Error::of(ErrorKind::Failed, "create \"" + path + "\": not a regular file");
    }
    if (!fd.valid()) {
        return os_error("create", path);
    }
    return {};
}

Expected<void> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return os_error("remove", path);
    }
    return {};
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Expected<std::vector<std::string>> list_directory(const std::string& path) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) {
        return os_error("list", path);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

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

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() returns the lowest free descriptor, which is `fd` itself.
            if (::open("/dev/null", O_RDWR) < 0) {
                return;
            }
        }
    }
}

}  // namespace vesk
