#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

Expected<FileText> read_fd_bounded(int fd, std::string_view name, std::size_t limit) {
    FileText out;
    char buffer[16384];
    while (true) {
        const ssize_t n = retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n < 0) {
            return os_error("read", name);
        }
        if (n == 0) {
            return out;
        }
        const auto got = static_cast<std::size_t>(n);
        if (out.content.size() + got > limit) {
            out.content.append(buffer, limit - out.content.size());
            out.truncated = true;
            return out;
        }
        out.content.append(buffer, got);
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
    return read_fd_bounded(fd.get(), path, limit);
}

std::string temporary_name(std::string_view name) {
    return "." + std::string(name) + ".tmp";
}

Expected<void> write_file_atomic(const std::string& dir, std::string_view name,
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
        return written;
    }
    if (durability == Durability::Unsynced) {
        return {};
    }
    // The rename itself lasts only once the directory is synced.
    const UniqueFd directory(
        retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!directory.valid()) {
        return os_error("open", dir);
    }
    if (::fsync(directory.get()) != 0) {
        return os_error("fsync", dir);
    }
    return {};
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
    const UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644); }));
    if (!fd.valid()) {
        return os_error("create", path);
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
    UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644); }));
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
