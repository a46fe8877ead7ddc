// Error values and the standard failure messages of steps and values.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "harness/check.hpp"  // Failure
#include "harness/result.hpp"

namespace harness {
namespace {

// Codes without a case, 0 included, become Uncategorized; no code yields InvalidData or Other.
ErrorKind kind_of_errno(int code) {
    switch (code) {
        case ENOENT:
            return ErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return ErrorKind::PermissionDenied;
        case EEXIST:
            return ErrorKind::AlreadyExists;
        case EINTR:
            return ErrorKind::Interrupted;
        case EINVAL:
            return ErrorKind::InvalidInput;
        case EPIPE:
            return ErrorKind::BrokenPipe;
        case ENOTDIR:
            return ErrorKind::NotADirectory;
        case EISDIR:
            return ErrorKind::IsADirectory;
        case ENOTEMPTY:
            return ErrorKind::DirectoryNotEmpty;
        case ETIMEDOUT:
            return ErrorKind::TimedOut;
        // EWOULDBLOCK has the same value on Linux, so a second case for it would not compile.
        case EAGAIN:
            return ErrorKind::WouldBlock;
        case ENOSPC:
            return ErrorKind::StorageFull;
        case EROFS:
            return ErrorKind::ReadOnlyFilesystem;
        case ENOMEM:
            return ErrorKind::OutOfMemory;
        default:
            return ErrorKind::Uncategorized;
    }
}

}  // namespace

// Without a default, a compiler that checks enum switches can point out an enumerator that lacks a
// case; a value outside the enumerators ends as "Other".
std::string_view to_string(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::NotFound:
            return "NotFound";
        case ErrorKind::PermissionDenied:
            return "PermissionDenied";
        case ErrorKind::AlreadyExists:
            return "AlreadyExists";
        case ErrorKind::Interrupted:
            return "Interrupted";
        case ErrorKind::InvalidInput:
            return "InvalidInput";
        case ErrorKind::InvalidData:
            return "InvalidData";
        case ErrorKind::BrokenPipe:
            return "BrokenPipe";
        case ErrorKind::NotADirectory:
            return "NotADirectory";
        case ErrorKind::IsADirectory:
            return "IsADirectory";
        case ErrorKind::DirectoryNotEmpty:
            return "DirectoryNotEmpty";
        case ErrorKind::TimedOut:
            return "TimedOut";
        case ErrorKind::WouldBlock:
            return "WouldBlock";
        case ErrorKind::StorageFull:
            return "StorageFull";
        case ErrorKind::ReadOnlyFilesystem:
            return "ReadOnlyFilesystem";
        case ErrorKind::OutOfMemory:
            return "OutOfMemory";
        case ErrorKind::Uncategorized:
            return "Uncategorized";
        case ErrorKind::Other:
            break;
    }
    return "Other";
}

// ENOENT with the context "open a" gives kind NotFound, os_code 2 and the message "open a: No such
// file or directory". An empty context leaves the system's text alone, with no leading colon.
Error Error::from_errno(int code, std::string_view context) {
    // Copied at once, since a later strerror() call may overwrite the text.
    const std::string reason = std::strerror(code);
    std::string message = context.empty() ? reason : fmt::format("{}: {}", context, reason);
    return Error{kind_of_errno(code), code, std::move(message)};
}

// An os_code of 0 marks an error without a system code; debug() then leaves the number out.
Error Error::of(ErrorKind kind, std::string message) {
    return Error{kind, 0, std::move(message)};
}

// Kind and code carry over to the new error, and this one stays as it was. Repeated calls put the
// latest clause first, as in "load: open a: ...".
Error Error::context(std::string_view clause) const {
    return Error{kind, os_code, fmt::format("{}: {}", clause, message)};
}

std::string Error::os_reason() const {
    return fmt::format("{} (os error {})", std::strerror(os_code), os_code);
}

// For the ENOENT example above: "NotFound (os error 2): open a: No such file or directory".
std::string Error::debug() const {
    if (os_code != 0) {
        return fmt::format("{} (os error {}): {}", to_string(kind), os_code, message);
    }
    return fmt::format("{}: {}", to_string(kind), message);
}

// Never returns: the Failure carries `where`, the place to report, up to whoever catches it.
void fail_step(std::string_view what, const Error& error, SourceLocation where) {
    throw Failure(fmt::format("{}: {}", what, error.debug()), where);
}

void fail_step(const Error& error, SourceLocation where) {
    throw Failure(fmt::format("required step failed: {}", error.debug()), where);
}

void fail_absent(SourceLocation where) {
    throw Failure("required value is absent", where);
}

}  // namespace harness
