#pragma once
// Small POSIX file operations with bounded reads and owned descriptors.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deadline.hpp"
#include "result.hpp"

namespace vesk {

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

// The text of a file or stream, whole or, past the limit, its head.
struct FileText {
    std::string content;     // at most `limit` bytes
    bool truncated = false;  // there was more than `limit`: `content` is the head
};

// Reads a whole regular file, up to `limit` bytes. A missing file fails as NotFound.
Expected<FileText> read_file_bounded(const std::string& path, std::size_t limit);

// Reads a stream (standard input) to its end, up to `limit` bytes, or until `is_whole`
// says the text read so far is complete: a writer that keeps the stream open after its
// last byte is not waited for. Waits only until `deadline`; a stream still open and
// incomplete then fails as Busy.
Expected<FileText> read_stream_bounded(int fd, std::string_view name, std::size_t limit,
                                       Deadline deadline, bool (*is_whole)(std::string_view));

// How long a replacement waits for the disk. Durable: the new content is synced before
// the rename and the directory after it, so a power cut leaves the old file or the new
// one. Unsynced: neither; a power cut may also leave an empty file, so only a file whose
// loss is recovered elsewhere is written so.
enum class Durability { Durable, Unsynced };

// A replacement that took place. The directory is synced after the rename, so when that
// sync fails (`unsynced`) the new content is in place, but a power cut may bring back
// the old; a caller says so, it does not say the write failed.
struct Replacement {
    std::optional<Error> unsynced;
};

// Replaces `dir`/`name` with `content` all at once: the temporary file `.name.tmp` in the
// same directory is written (and, when durable, synced), renamed over the old file, and
// the directory synced when durable. Callers hold the lock that guards `name`, so a
// temporary file of that name is a leftover of a run that died, and is replaced; a
// failed write removes its own, and leaves the old file.
Expected<Replacement> write_file_atomic(const std::string& dir, std::string_view name,
                                        std::string_view content,
                                        Durability durability = Durability::Durable);

// The temporary file write_file_atomic uses for `name`.
std::string temporary_name(std::string_view name);

// Creates `path` and its missing parents, one after the other (no recursion, whatever
// the depth); an existing directory is fine.
Expected<void> make_directories(const std::string& path, unsigned mode);

// Creates an empty file unless a regular file is there; never follows a symbolic link at
// `path` and never waits (a FIFO there fails).
Expected<void> touch_file(const std::string& path);

// Removes a file; one that is not there is no failure.
Expected<void> remove_file(const std::string& path);

bool is_directory(const std::string& path);
bool exists(const std::string& path);

// Names of the entries of a directory, sorted by byte order, without "." and "..".
Expected<std::vector<std::string>> list_directory(const std::string& path);
// The same, of the entries that are directories or symbolic links to one.
Expected<std::vector<std::string>> list_subdirectories(const std::string& path);

// An exclusive advisory lock on a lock file, held until the owner goes.
class ExclusiveLock {
  public:
    // Tries until `deadline`; a lock still held by another process then fails with
    // EWOULDBLOCK.
    static Expected<ExclusiveLock> acquire(const std::string& path, Deadline deadline);

  private:
    explicit ExclusiveLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing the descriptor releases the lock
};

std::string join_path(std::string_view dir, std::string_view name);

// Opens /dev/null on whichever of the descriptors 0, 1 and 2 is closed, so that no file
// the tool opens later becomes its standard error or output.
void open_standard_descriptors();

}  // namespace vesk
