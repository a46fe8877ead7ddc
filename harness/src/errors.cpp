// Error values, the standard failure messages and the debug form of texts.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "harness/result.hpp"

namespace harness {
namespace {

std::string_view kind_of_errno(int code) {
    switch (code) {
        case ENOENT:
            return "NotFound";
        case EACCES:
        case EPERM:
            return "PermissionDenied";
        case EEXIST:
            return "AlreadyExists";
        case EINTR:
            return "Interrupted";
        case EINVAL:
            return "InvalidInput";
        case EPIPE:
            return "BrokenPipe";
        case ENOTDIR:
            return "NotADirectory";
        case EISDIR:
            return "IsADirectory";
        case ENOTEMPTY:
            return "DirectoryNotEmpty";
        case ETIMEDOUT:
            return "TimedOut";
        case EAGAIN:
            return "WouldBlock";
        case ENOSPC:
            return "StorageFull";
        case EROFS:
            return "ReadOnlyFilesystem";
        case ENOMEM:
            return "OutOfMemory";
        default:
            return "Uncategorized";
    }
}

}  // namespace

Error Error::from_errno(int code, std::string_view context) {
    const std::string reason = std::strerror(code);
    std::string message = context.empty() ? reason : fmt::format("{}: {}", context, reason);
    return Error{std::string(kind_of_errno(code)), code, std::move(message)};
}

Error Error::other(std::string_view kind, std::string message) {
    return Error{std::string(kind), 0, std::move(message)};
}

std::string Error::debug() const {
    if (os_code != 0) {
        return fmt::format("{} (os error {}): {}", kind, os_code, message);
    }
    return fmt::format("{}: {}", kind, message);
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7f) {
                    out += fmt::format("\\u{{{:02x}}}", byte);
                } else {
                    out.push_back(c);
                }
            }
        }
    }
    out.push_back('"');
    return out;
}

void fail_step(std::string_view what, const Error& error, std::source_location where) {
    throw Failure(fmt::format("{}: {}", what, error.debug()), where);
}

void fail_step(const Error& error, std::source_location where) {
    throw Failure(fmt::format("required step failed: {}", error.debug()), where);
}

void fail_absent(std::source_location where) {
    throw Failure("required value is absent", where);
}

namespace detail {

void fail_comparison(std::string_view op, const std::string& left, const std::string& right,
                     std::optional<std::string> message, std::source_location where) {
    std::string text = fmt::format("assertion `left {} right` failed", op);
    if (message) {
        text += ": ";
        text += *message;
    }
    text += fmt::format("\n  left: {}\n right: {}", left, right);
    throw Failure(std::move(text), where);
}

}  // namespace detail
}  // namespace harness
