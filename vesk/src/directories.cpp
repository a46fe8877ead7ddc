/*
 * Wraps the POSIX calls on paths: operations report failure through Expected, while is_directory
 * and exists turn any failure of stat into false. make_directories asks is_directory before and
 * after its walk, and the two list functions share read_directory. No state is kept between calls,
 * so an answer holds only for the moment it was taken; other processes may change the tree right
 * after.
 */
#include "directories.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "unique_fd.hpp"

namespace vesk {

// An empty `dir` gives `name` alone, a relative path. Only the end of `dir` is looked at: "a/" and
// "b" give "a/b", but "a" and "/b" give "a//b".
std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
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
    // `end` alternates between the start of a component and the slash after it. For "/a//b" the
    // prefixes are "/a" and "/a//b"; repeated and trailing slashes make no extra step.
    while (end != std::string::npos) {
        end = path.find('/', end);
        const std::string prefix = path.substr(0, end);
        // EEXIST also covers a directory that another process made in the meantime.
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return os_error("mkdir", prefix);
        }
        end = end == std::string::npos ? end : path.find_first_not_of('/', end);
    }
    // mkdir reports EEXIST for a regular file as well, so only this check tells that the path
    // itself is no directory.
    if (!is_directory(path)) {
        return os_error("mkdir", path, ENOTDIR);
    }
    return {};
}

Expected<void> touch_file(const std::string& path) {
    // Non-blocking: opening a FIFO for writing would wait for a reader.
    const UniqueFd fd(retry_eintr([&] {
        // Without O_TRUNC an existing file keeps its content.
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    }));
    struct stat st {};
    // ENXIO: a FIFO without a reader.
    if ((!fd.valid() && errno == ENXIO) ||
        (fd.valid() && ::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode))) {
        return Error::of(ErrorKind::Failed, "create \"" + path + "\": not a regular file");
    }
    // fstat is not called when the open failed, so errno is still the one open set.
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

// stat follows symbolic links, so a link to a directory counts as one.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling symbolic link counts as absent, although its name is taken.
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
    // Must hold at least one whole record, or getdents64 fails with EINVAL; a name of 255 bytes
    // needs about 280.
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
            // Advanced before the filters, since a `continue` below would otherwise read the same
            // record forever.
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            if (directories_only && entry->d_type != DT_DIR) {
                struct stat st {};
                const bool may_be_one = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
                // Flags of 0 make fstatat follow a link, and the name is resolved against the open
                // directory. A dangling link fails here and is left out.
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

}  // namespace vesk
