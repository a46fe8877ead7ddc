/*
 * Collects stream text in a fixed buffer and passes it to a descriptor through write_all(). A full
 * buffer gets to drain() by overflow(), a flush by sync(). The first failed write is kept and
 * turns the stream bad, and FdOutput::flush() returns it.
 */
#include "fd_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "harness/check.hpp"

namespace harness::detail {

Expected<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error::from_errno(errno, fmt::format("write to descriptor {}", fd));
        }
        // A write may take only part of the text: 3 bytes of 10 leave 7 for the next round.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

FdOutput::FdOutput(int fd, bool owned) : fd_(fd), owned_(owned), buf_(fd), stream_(&buf_) {}

FdOutput::~FdOutput() {
    // Has to precede close(). An error here goes unreported, so call flush() beforehand to learn
    // of it.
    stream_.flush();
    if (owned_) {
        ::close(fd_);
    }
}

Expected<std::unique_ptr<FdOutput>> FdOutput::create_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Error::from_errno(errno, fmt::format("create {}", harness::quoted(path)));
    }
    return std::make_unique<FdOutput>(fd, true);
}

Expected<void> FdOutput::flush() {
    stream_.flush();
    if (const auto& error = buf_.error()) {
        return *error;
    }
    return {};
}

bool FdOutput::Buf::drain() {
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    // Only the pointers move: `pending` still views the same bytes, untouched until the write
    // below is over.
    setp(buffer_, buffer_ + sizeof(buffer_));
    if (error_) {
        return false;  // the stream is broken; later text is dropped, the first error kept
    }
    if (auto written = write_all(fd_, pending); !written) {
        error_ = written.error();
    }
    return !error_;
}

FdOutput::Buf::int_type FdOutput::Buf::overflow(int_type ch) {
    if (!drain()) {
        return traits_type::eof();
    }
    // The buffer was just emptied, so `ch` fits; eof means there is no character to store.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int FdOutput::Buf::sync() {
    return drain() ? 0 : -1;
}

}  // namespace harness::detail
