#include "report_stdout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace harness::detail {

ReportOwnsStdout::ReportOwnsStdout() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0) {
        return;  // no standard output: the report's writes fail and say so
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        return;
    }
    // No standard error either: what bypasses the capture is dropped.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && ::dup2(null, STDOUT_FILENO) >= 0) {
        ::close(null);
        return;
    }
    if (null >= 0) {
        ::close(null);
    }
    ::close(saved_);
    saved_ = -1;
}

ReportOwnsStdout::~ReportOwnsStdout() {
    if (saved_ < 0) {
        return;
    }
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
}

int ReportOwnsStdout::report_fd() const {
    return saved_ >= 0 ? saved_ : STDOUT_FILENO;
}

}  // namespace harness::detail
