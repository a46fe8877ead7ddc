#include "atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "directories.hpp"
#include "unique_fd.hpp"

namespace vesk {
namespace {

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
    // 1. A leftover is removed rather than opened: whatever it is, it is not followed.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        return os_error("remove", temp);
    }
    UniqueFd fd(retry_eintr([&] {
        return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    if (!fd.valid()) {
        return os_error("create", temp);
    }
    // 2.
    Expected<void> written = write_all(fd.get(), content, temp);
    // 3. The content must be on disk before the name points at it.
    if (written && durability == Durability::Durable && ::fsync(fd.get()) != 0) {
        written = os_error("fsync", temp);
    }
    if (written && ::close(fd.release()) != 0) {
        written = os_error("close", temp);
    }
    // 4.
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
    // 5. The rename itself lasts only once the directory is synced. Its failure comes too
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

}  // namespace vesk
