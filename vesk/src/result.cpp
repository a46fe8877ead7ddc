/*
 * Builds Error values and puts them into words. An error starts from an errno value or from a kind
 * with a message, and may gain outer clauses on its way up while its kind and code stay the same.
 */
#include "result.hpp"

#include <cerrno>
#include <cstring>

namespace vesk {

// Having no default label lets the compiler warn when a new kind is not handled.
std::string_view to_string(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::NotFound:
            return "NotFound";
        case ErrorKind::Busy:
            return "Busy";
        case ErrorKind::Invalid:
            return "Invalid";
        case ErrorKind::NotJson:
            return "NotJson";
        case ErrorKind::NotObject:
            return "NotObject";
        case ErrorKind::TooDeep:
            return "TooDeep";
        case ErrorKind::Broken:
            return "Broken";
        case ErrorKind::Failed:
            return "Failed";
    }
    return "Failed";
}

// Only ENOENT and EWOULDBLOCK get a kind of their own; ENOTDIR, for one, becomes Failed. With an
// empty context the message is the system's words alone, without a leading colon.
Error Error::from_errno(int code, std::string_view context) {
    const ErrorKind kind = code == ENOENT        ? ErrorKind::NotFound
                           : code == EWOULDBLOCK ? ErrorKind::Busy
                                                 : ErrorKind::Failed;
    std::string message(context);
    message += message.empty() ? "" : ": ";
    message += std::strerror(code);
    return Error{kind, code, std::move(message)};
}

Error Error::of(ErrorKind kind, std::string message) {
    return Error{kind, 0, std::move(message)};
}

Error Error::context(std::string_view clause) const {
    return Error{kind, os_code, std::string(clause) + ": " + message};
}

std::string Error::os_reason() const {
    return std::string(std::strerror(os_code)) + " (os error " + std::to_string(os_code) + ")";
}

std::string Error::debug() const {
    std::string out(to_string(kind));
    // Code 0 means no system error, so the result is then just kind and message, as in "NotJson:
    // not valid JSON".
    if (os_code != 0) {
        out += " (os error " + std::to_string(os_code) + ")";
    }
    return out + ": " + message;
}

}  // namespace vesk
