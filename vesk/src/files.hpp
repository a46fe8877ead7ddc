#pragma once
// Small POSIX file operations with bounded reads and owned descriptors.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// Replaces `dir`/`name` with `content` all at once: a temporary file in the same
// directory, written and flushed, then renamed over the old file.
std::optional<IoError> write_file_atomic(const std::string& dir, std::string_view name,
                                         std::string_view content);

// Creates `path` and its missing parents; an existing directory is fine.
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
    static std::variant<ExclusiveLock, IoError> acquire(const std::string& path);

  private:
    explicit ExclusiveLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing the descriptor releases the lock
};

std::string join_path(std::string_view dir, std::string_view name);

}  // namespace vesk
