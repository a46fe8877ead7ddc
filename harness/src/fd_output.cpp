#include "fd_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "capture.hpp"

namespace harness::runner {

FdOutput::FdOutput(int fd, bool owned) : fd_(fd), owned_(owned), buf_(fd), stream_(&buf_) {}

FdOutput::~FdOutput() {
    stream_.flush();
    if (owned_) {
        ::close(fd_);
    }
}

Expected<std::unique_ptr<FdOutput>> FdOutput::create_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Error::from_errno(errno, fmt::format("create {}", path));
    }
    return std::make_unique<FdOutput>(fd, true);
}

int FdOutput::flush() {
    stream_.flush();
    return buf_.error();
}

bool FdOutput::Buf::drain() {
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_, buffer_ + sizeof(buffer_));
    if (error_ != 0) {
        return false;  // the stream is broken; later text is dropped, the first error kept
    }
    error_ = write_all(fd_, pending);
    return error_ == 0;
}

FdOutput::Buf::int_type FdOutput::Buf::overflow(int_type ch) {
    if (!drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int FdOutput::Buf::sync() {
    return drain() ? 0 : -1;
}

}  // namespace harness::runner
