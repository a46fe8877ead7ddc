#pragma once
// An std::ostream over a file descriptor that keeps the first write error, so that a
// report written to a closed pipe or a full device is noticed and named.

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "harness/result.hpp"

namespace harness::runner {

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
    // Flushes; the first error of any write so far, errno-based; 0 when none.
    int flush();

  private:
    class Buf : public std::streambuf {
      public:
        explicit Buf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof(buffer_)); }
        int error() const { return error_; }

      protected:
        int_type overflow(int_type ch) override;
        int sync() override;

      private:
        bool drain();
        int fd_;
        int error_ = 0;
        char buffer_[8192];
    };

    int fd_;
    bool owned_;
    Buf buf_;
    std::ostream stream_;
};

}  // namespace harness::runner
