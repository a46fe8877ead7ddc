#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vesk {
namespace {

IoError os_error(std::string action, std::string path, int code = errno) {
    return IoError{std::move(action), std::move(path), code};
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

std::optional<IoError> write_all(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
        if (n < 0) {
            return os_error("write", path);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

}  // namespace

std::string IoError::describe() const {
    return action + " \"" + path + "\": " + std::strerror(code);
}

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

ReadResult read_fd_bounded(int fd, std::string_view name, std::size_t limit) {
    ReadResult out;
    char buffer[16384];
    while (true) {
        const ssize_t n = retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n < 0) {
            out.status = ReadStatus::Failed;
            out.error = os_error("read", std::string(name));
            out.content.clear();
            return out;
        }
        if (n == 0) {
            out.status = ReadStatus::Ok;
            return out;
        }
        const auto got = static_cast<std::size_t>(n);
        if (out.content.size() + got > limit) {
            out.content.append(buffer, limit - out.content.size());
            out.status = ReadStatus::TooLarge;
            return out;
        }
        out.content.append(buffer, got);
    }
}

ReadResult read_file_bounded(const std::string& path, std::size_t limit) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; for a regular
    // file the flag changes nothing.
    const UniqueFd fd(
        retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd.valid()) {
        ReadResult out;
        out.status = errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
        out.error = os_error("open", path);
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A directory or a device is no file to read; a FIFO would block forever.
        ReadResult out;
        out.status = ReadStatus::Failed;
        out.error = os_error("read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return out;
    }
    return read_fd_bounded(fd.get(), path, limit);
}

std::optional<IoError> write_file_atomic(const std::string& dir, std::string_view name,
                                         std::string_view content) {
    const std::string target = join_path(dir, name);
    std::string temp = join_path(dir, "." + std::string(name) + ".XXXXXX");
    const UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return os_error("create", temp);
    }
    std::optional<IoError> failure = write_all(fd.get(), content, temp);
    if (!failure && ::fchmod(fd.get(), 0644) != 0) {
        failure = os_error("chmod", temp);
    }
    if (!failure && ::fsync(fd.get()) != 0) {
        failure = os_error("fsync", temp);
    }
    if (!failure && ::rename(temp.c_str(), target.c_str()) != 0) {
        failure = os_error("rename", target);
    }
    if (failure) {
        ::unlink(temp.c_str());
    }
    return failure;
}

std::optional<IoError> make_directories(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return IoError{"mkdir", path, ENOENT};
    }
    if (is_directory(path)) {
        return std::nullopt;
    }
    const std::size_t slash = path.find_last_of('/', path.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0) {
        if (auto failure = make_directories(path.substr(0, slash), mode)) {
            return failure;
        }
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return os_error("mkdir", path);
    }
    if (!is_directory(path)) {
        return IoError{"mkdir", path, ENOTDIR};
    }
    return std::nullopt;
}

std::optional<IoError> touch_file(const std::string& path) {
    const UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644); }));
    if (!fd.valid()) {
        return os_error("create", path);
    }
    return std::nullopt;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) {
        return std::nullopt;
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

std::variant<ExclusiveLock, IoError> ExclusiveLock::acquire(const std::string& path) {
    UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644); }));
    if (!fd.valid()) {
        return os_error("open", path);
    }
    if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX); }) != 0) {
        return os_error("lock", path);
    }
    return ExclusiveLock(std::move(fd));
}

}  // namespace vesk
