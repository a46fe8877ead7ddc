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

// Reads a whole regular file, up to `limit` bytes. A missing file fails as NotFound. A
// read that comes back short is followed by another: only the size the file has, or a
// read that returns nothing past it, ends the text.
Expected<FileText> read_file_bounded(const std::string& path, std::size_t limit);

// The same into `out`, whose storage is reused from one file to the next.
Expected<void> read_file_into(const std::string& path, std::size_t limit, FileText& out);

// Fed the bytes of a stream as they arrive, says when the text so far is complete, so
// that a writer who keeps the stream open after its last byte is not waited for.
class StreamEnd {
  public:
    virtual ~StreamEnd() = default;
    // Whether the text is complete with `more`, the bytes that came after those fed so far.
    virtual bool feed(std::string_view more) = 0;
};

// Reads a stream (standard input) to its end, up to `limit` bytes, or until `end` says the
// text read so far is complete. Waits only until `deadline`, also for a writer that keeps
// writing; a stream still open and incomplete then fails as Busy.
Expected<FileText> read_stream_bounded(int fd, std::string_view name, std::size_t limit,
                                       Deadline deadline, StreamEnd& end);

}  // namespace vesk
