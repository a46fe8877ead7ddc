#pragma once
// Writing to file descriptors: whole texts at once, and an std::ostream that keeps
// the first write error, so that a report written to a closed pipe or a full device
// is noticed and named.

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "harness/result.hpp"

namespace harness::detail {

// Writes all of `text` to `fd`, retrying on interruption.
Expected<void> write_all(int fd, std::string_view text);

class FdOutput {
  public:
    // Writes to `fd`, which stays open when `owned` is false.
    FdOutput(int fd, bool owned);
    ~FdOutput();
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;

    // Creates or truncates the file at `path`.
    static Expected<std::unique_ptr<FdOutput>> create_file(const std::string& path);

    std::ostream& stream() { return stream_; }
    int fd() const { return fd_; }
    // Flushes; fails with the first error of any write so far.
    Expected<void> flush();

  private:
    class Buf : public std::streambuf {
      public:
        explicit Buf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof(buffer_)); }
        const std::optional<Error>& error() const { return error_; }

      protected:
        int_type overflow(int_type ch) override;
        int sync() override;

      private:
        bool drain();
        int fd_;
        std::optional<Error> error_;
        char buffer_[8192];
    };

    int fd_;
    bool owned_;
    Buf buf_;
    std::ostream stream_;
};

}  // namespace harness::detail
