/*
 * Opens the marker file and lends its descriptor to the RunningTable, which records into it until
 * the marker is destroyed. Finishing takes two separate acts: remove() unlinks the path but leaves
 * the descriptor open, and the destructor closes it.
 */
#include "completion_marker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "running_tests.hpp"

namespace harness::detail {

Expected<CompletionMarker> CompletionMarker::create(const std::optional<std::string>& path) {
    if (!path) {
        return CompletionMarker();
    }
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Error error = Error::from_errno(errno, {});
        error.message = fmt::format(
            "cannot create the marker of an unfinished run {} (TEST_PREMATURE_EXIT_FILE): {}",
            harness::quoted(*path), error.os_reason());
        return error;
    }
    RunningTable::instance().record_into(fd);
    return CompletionMarker(*path, fd);
}

// Empties the source, so that its destructor neither detaches the table nor closes the descriptor
// now owned here.
CompletionMarker::CompletionMarker(CompletionMarker&& other) noexcept
    : path_(std::exchange(other.path_, std::nullopt)), fd_(std::exchange(other.fd_, -1)) {}

CompletionMarker::~CompletionMarker() {
    if (fd_ >= 0) {
        // Detached before the close: the number could be reused by another open, and the table
        // would then write into that file.
        RunningTable::instance().record_into(-1);
        ::close(fd_);
    }
}

void CompletionMarker::remove() {
    if (path_) {
        ::unlink(path_->c_str());
    }
}

}  // namespace harness::detail
