#pragma once
// The proof that a program's run finished: a marker file created when the run starts
// and removed as its last act, at the path the launcher names (TEST_PREMATURE_EXIT_FILE,
// the protocol of the build systems that set it). Whoever launched the program and finds
// the file left behind knows that the process ended before its run did, whatever the
// status: an _exit(), an exec or a signal that no handler of the harness saw. While the
// file exists it names the running tests, a line each, so that an end no handler sees
// (a time limit's SIGKILL) can still be told which tests it met.

#include <optional>
#include <string>

#include "harness/result.hpp"

namespace harness::detail {

class CompletionMarker {
  public:
    // The marker at `path`, created (emptied when it exists) and kept up to date with
    // the running tests; none without a path.
    static Expected<CompletionMarker> create(const std::optional<std::string>& path);

    CompletionMarker(CompletionMarker&& other) noexcept;
    CompletionMarker& operator=(CompletionMarker&&) = delete;
    CompletionMarker(const CompletionMarker&) = delete;
    CompletionMarker& operator=(const CompletionMarker&) = delete;
    // Leaves the file where it is: only remove() says that the run finished.
    ~CompletionMarker();

    // Removes the file: the run finished. A file already gone is no error.
    void remove();

  private:
    CompletionMarker() = default;
    CompletionMarker(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::optional<std::string> path_;
    int fd_ = -1;
};

}  // namespace harness::detail
