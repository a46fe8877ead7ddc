#pragma once
// Reads that end: every file and stream is read up to a bound, and a stream only until
// the time budget runs out.

#include <cstddef>
#include <string>
#include <string_view>

#include "deadline.hpp"
#include "result.hpp"

namespace vesk {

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

}  // namespace vesk
