#pragma once
// Small POSIX file operations with bounded reads and owned descriptors.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deadline.hpp"

namespace vesk {

// An operating-system failure: what was attempted, on which path, and errno.
struct IoError {
    std::string action;  // "open", "read", "rename"...
    std::string path;
    int code = 0;
    std::string describe() const;  // e.g. open "/x/y": No such file or directory
};

// An open file descriptor, closed when the owner goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

enum class ReadStatus { Ok, Missing, TooLarge, Failed };

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    std::string content;  // the whole content when Ok; the first `limit` bytes when TooLarge
    std::optional<IoError> error;
};

// Reads a whole file of at most `limit` bytes.
ReadResult read_file_bounded(const std::string& path, std::size_t limit);
// Reads an open descriptor to its end, at most `limit` bytes.
ReadResult read_fd_bounded(int fd, std::string_view name, std::size_t limit);

// Whether a replacement waits until the directory records the new name.
enum class SyncDirectory { Yes, No };

// Replaces `dir`/`name` with `content` all at once: the temporary file `.name.tmp` in the
// same directory is written and synced, renamed over the old file, and the directory
// synced unless `sync` says No (the new name may then be lost with the power, never the
// content under it). Callers hold the lock that guards `name`, so a temporary
// file of that name is a leftover of a run that died, and is replaced; a failed write
// removes its own.
std::optional<IoError> write_file_atomic(const std::string& dir, std::string_view name,
                                         std::string_view content,
                                         SyncDirectory sync = SyncDirectory::Yes);

// The temporary file write_file_atomic uses for `name`.
std::string temporary_name(std::string_view name);

// Creates `path` and its missing parents, one after the other (no recursion, whatever
// the depth); an existing directory is fine.
std::optional<IoError> make_directories(const std::string& path, unsigned mode);

// Creates an empty file unless it exists; never follows a symbolic link at `path`.
std::optional<IoError> touch_file(const std::string& path);

bool is_directory(const std::string& path);
bool exists(const std::string& path);

// Names of the entries of a directory, sorted by byte order, without "." and "..".
// Absent when the directory cannot be listed.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

// An exclusive advisory lock on a lock file, held until the owner goes.
class ExclusiveLock {
  public:
    // Tries until `deadline`; a lock still held by another process then fails with
    // EWOULDBLOCK.
    static std::variant<ExclusiveLock, IoError> acquire(const std::string& path, Deadline deadline);

  private:
    explicit ExclusiveLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing the descriptor releases the lock
};

std::string join_path(std::string_view dir, std::string_view name);

// Opens /dev/null on whichever of the descriptors 0, 1 and 2 is closed, so that no file
// the tool opens later becomes its standard error or output.
void open_standard_descriptors();

}  // namespace vesk
