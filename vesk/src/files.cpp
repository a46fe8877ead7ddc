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
        // Small first: a payload is a few hundred bytes, and each page touched costs.
        const std::size_t want =
            std::min<std::size_t>(std::max<std::size_t>(out.content.size(), 1024), 65536);
        const Expected<std::size_t> got = read_more(fd, name, limit, want, out);
        if (!got) {
            return got.error();
        }
        if (got.value() == 0 || is_whole(out.content)) {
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
    // A regular file of known size is read whole in one call (one byte more, to see a
    // file that has grown past it); files whose size reads as 0 (/proc) in chunks.
    const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    FileText out;
    std::size_t want = size > 0 ? size + 1 : 4096;
    while (true) {
        const Expected<std::size_t> got = read_more(fd.get(), path, limit, want, out);
        if (!got) {
            return got.error();
        }
        // A regular file ends where a read comes back short.
        if (got.value() == 0 || (size > 0 && got.value() < want)) {
            return out;
        }
        want = 16384;
    }
}

std::string temporary_name(std::string_view name) {
    std::string out = ".";  // appended: see shortened_quote on GCC 12's -Wrestrict
    out += name;
    out += ".tmp";
    return out;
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

namespace {

// The entries of a directory but "." and "..", sorted by name; with `directories_only`,
// those that are directories or symbolic links to one. Read with getdents64 into a small
// buffer: opendir() would allocate 32 KiB, and the file type comes with each name.
Expected<std::vector<std::string>> read_directory(const std::string& path, bool directories_only) {
    const UniqueFd dir(retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); }));
    if (!dir.valid()) {
        return os_error("list", path);
    }
    std::vector<std::string> names;
    std::vector<char> buffer(2048);
    while (true) {
        const ssize_t n =
            retry_eintr([&] { return ::getdents64(dir.get(), buffer.data(), buffer.size()); });
        if (n < 0) {
            return os_error("list", path);
        }
        if (n == 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);  // NOLINT
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            if (directories_only && entry->d_type != DT_DIR) {
                struct stat st {};
                const bool may_be_one = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
                if (!may_be_one || ::fstatat(dir.get(), entry->d_name, &st, 0) != 0 ||
                    !S_ISDIR(st.st_mode)) {
                    continue;
                }
            }
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Expected<std::vector<std::string>> list_directory(const std::string& path) {
    return read_directory(path, false);
}

Expected<std::vector<std::string>> list_subdirectories(const std::string& path) {
    return read_directory(path, true);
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
    // One call asks about all three: poll() marks a closed descriptor POLLNVAL.
    pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (::poll(standard, 3, 0) < 0) {
        return;
    }
    for (const pollfd& descriptor : standard) {
        // open() returns the lowest free descriptor: the closed ones, in order.
        if ((descriptor.revents & POLLNVAL) != 0 && ::open("/dev/null", O_RDWR) < 0) {
            return;
        }
    }
}

}  // namespace vesk
