/*
 * Wraps raw POSIX descriptor calls so that file failures come back as errors built from errno, the
 * action and the quoted path. Reads and writes loop, since one call may transfer fewer bytes than
 * asked, and repeat a call that a signal interrupted. The stderr writer has no error to return and
 * simply stops.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "support/unique_fd.hpp"

namespace support {
namespace {

harness::Error os_error(std::string_view action, const std::filesystem::path& path, int code) {
    return harness::Error::from_errno(code,
                                      fmt::format("{} {}", action, harness::quoted(path.native())));
}

}  // namespace

harness::Expected<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        return os_error("open", path, errno);
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error("write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Closing by hand lets a late write error, which some file systems report only at close, reach
    // the caller.
    if (fd.close() != 0) {
        return os_error("close", path, errno);
    }
    return {};
}

harness::Expected<std::string> read_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO, so the type check below is
    // reached.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return os_error("open", path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return os_error("stat", path, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return os_error("read", path, EISDIR);  // what read() itself says of a directory
    }
    if (!S_ISREG(info.st_mode)) {
        return harness::Error::of(
            harness::ErrorKind::InvalidInput,
            fmt::format("read {}: not a regular file", harness::quoted(path.native())));
    }
    std::string content;
    // The size is only a hint: the loop reads to end of file, so a file that grows meanwhile, or
    // reports size 0 as many under /proc do, is still read whole.
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error("read", path, errno);
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

void write_to_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 ends the loop too, which could otherwise spin without progress.
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace support
