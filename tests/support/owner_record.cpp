/*
 * Ties a sandbox directory to a record file beside it that stays locked with flock() while its run
 * lives, so that a later run can tell leftovers from sandboxes in use. claim() creates and locks
 * the record, and remove() deletes it and lets the lock go. The kernel drops the lock of a run
 * that dies, which lets remove_leftover_sandboxes() take it and delete the sandbox, then the
 * record. Both sides lock through lock_if_current(), since the file at a path can change between
 * open and lock.
 */
#include "support/owner_record.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "support/temp_dir.hpp"

namespace support {
namespace {

harness::Error os_error(int code, std::string_view action, const std::filesystem::path& path) {
    return harness::Error::from_errno(code,
                                      fmt::format("{} {}", action, harness::quoted(path.native())));
}

// Locks `fd` for good (waiting while a cleaner holds it), then tells whether it is still
// the file at `path`: a cleaner may have removed it meanwhile.
harness::Expected<bool> lock_if_current(int fd, const std::filesystem::path& path, int how) {
    // With LOCK_NB a lock held elsewhere ends in EWOULDBLOCK and gives false; without it the call
    // waits, and a signal only restarts the wait.
    while (::flock(fd, how) != 0) {
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            return os_error(errno, "lock", path);
        }
    }
    struct stat held {};
    struct stat there {};
    if (::fstat(fd, &held) != 0) {
        return os_error(errno, "stat", path);
    }
    // fstat() describes the file that was opened, lstat() whatever bears the name now, without
    // following a link. Device and inode must both match, as inode numbers are unique only within
    // one file system.
    if (::lstat(path.c_str(), &there) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        return os_error(errno, "stat", path);
    }
    return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

// ".tmp" and six letters or digits, as random_temp_name() makes them.
bool is_sandbox_name(std::string_view name) {
    // Kept strict because a matching name lets the cleaner delete a whole tree.
    if (name.size() != 10 || !name.starts_with(".tmp")) {
        return false;
    }
    for (const char c : name.substr(4)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Removes the sandbox of the locked, current record `record`, then the record. A path
// that is not this user's directory is left alone; the record goes all the same.
std::optional<harness::Error> remove_leftover(const std::filesystem::path& sandbox,
                                              const std::filesystem::path& record) {
    struct stat info {};
    // A sandbox that is already gone is no failure: only its record is left to remove.
    if (::lstat(sandbox.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            return os_error(errno, "stat", sandbox);
        }
    } else if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        // A symbolic link to a directory ends here too, as lstat() reports the link itself.
        static_cast<void>(::unlink(record.c_str()));
        return harness::Error::of(harness::ErrorKind::InvalidData,
                                  fmt::format("{} is not a sandbox of this user: left alone",
                                              harness::quoted(sandbox.native())));
    } else if (auto removed = remove_tree(sandbox); !removed) {
        // The record stays when the tree could not be removed, so a later pass finds it and tries
        // again.
        return removed.error();
    }
    if (::unlink(record.c_str()) != 0 && errno != ENOENT) {
        return os_error(errno, "remove", record);
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path owner_record_path(const std::filesystem::path& sandbox) {
    auto record = sandbox;
    // += extends the file name, where / would put the record inside the sandbox.
    record += OWNER_RECORD_SUFFIX;
    return record;
}

harness::Expected<OwnerRecord> OwnerRecord::claim(const std::filesystem::path& sandbox) {
    auto path = owner_record_path(sandbox);
    // O_EXCL makes the claim fail when a record of that name exists, so two runs cannot own the
    // same one.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return os_error(errno, "create", path);
    }
    auto current = lock_if_current(fd.get(), path, LOCK_EX);
    if (!current) {
        static_cast<void>(::unlink(path.c_str()));
        // These codes are taken to mean that locks do not work here: the claim still succeeds, but
        // with no record on disk and an invalid descriptor, and a cleaner will not find this
        // sandbox.
        if (const int code = current.error().os_code;
            code == ENOLCK || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL) {
            return OwnerRecord(std::move(path), UniqueFd());
        }
        return current.error();
    }
    // LOCK_EX waits, so false can only mean that the path no longer leads to the file just
    // created.
    if (!current.value()) {
        return harness::Error::of(
            harness::ErrorKind::AlreadyExists,
            fmt::format("{} was removed as it was made", harness::quoted(path.native())));
    }
    // For whoever looks: the run that holds the lock.
    const auto pid = fmt::format("{}\n", ::getpid());
    // A failed write is ignored because the lock, not the pid, decides who owns the record.
    static_cast<void>(::write(fd.get(), pid.data(), pid.size()));
    return OwnerRecord(std::move(path), std::move(fd));
}

// Call this once the sandbox is gone, as the cleaner finds sandboxes only by their records. The
// unlink comes before the lock is released, so no cleaner can lock a record that is still in
// place. A second call does nothing.
harness::Expected<void> OwnerRecord::remove() {
    if (!lock_.valid()) {
        return {};
    }
    const int removed = ::unlink(path_.c_str());
    // Saved at once, since closing the descriptor may change errno.
    const int error = errno;
    lock_.reset();
    if (removed != 0 && error != ENOENT) {
        return os_error(error, "remove", path_);
    }
    return {};
}

// An error while listing ends the scan quietly, and the removals made so far are returned.
std::vector<LeftoverRemoval> remove_leftover_sandboxes(const std::filesystem::path& temp_dir) {
    std::vector<LeftoverRemoval> removals;
    std::error_code error;
    for (std::filesystem::directory_iterator it(temp_dir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().native();
        if (!name.ends_with(OWNER_RECORD_SUFFIX) ||
            !is_sandbox_name(
                std::string_view(name).substr(0, name.size() - OWNER_RECORD_SUFFIX.size()))) {
            continue;
        }
        const auto record = it->path();
        // O_NONBLOCK keeps a FIFO of such a name from hanging the open, and O_NOFOLLOW refuses a
        // symbolic link.
        UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;  // gone meanwhile, or not this user's
        }
        // Never waits for a live run. `fd` lasts until the end of this iteration, so the lock
        // covers the whole removal.
        const auto current = lock_if_current(fd.get(), record, LOCK_EX | LOCK_NB);
        if (!current || !current.value()) {
            continue;  // its owner runs, or another cleaner got there first
        }
        auto sandbox = temp_dir / name.substr(0, name.size() - OWNER_RECORD_SUFFIX.size());
        auto failure = remove_leftover(sandbox, record);
        removals.push_back({std::move(sandbox), std::move(failure)});
    }
    return removals;
}

}  // namespace support
