#pragma once
// Results of steps that may fail, and the checks that require them to succeed.

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include "harness/source_location.hpp"

namespace harness {

// What kind of failure an Error is. The system's error codes map onto these; an error
// of our own takes the kind that fits it.
enum class ErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    Interrupted,
    InvalidInput,
    InvalidData,
    BrokenPipe,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    TimedOut,
    WouldBlock,
    StorageFull,
    ReadOnlyFilesystem,
    OutOfMemory,
    Uncategorized,
    Other,
};

// The kind's name as failure reports show it: "NotFound", "InvalidInput"...
std::string_view to_string(ErrorKind kind);

// An error of the operating system, of a library or of our own checks, as a value.
struct Error {
    ErrorKind kind = ErrorKind::Other;
    int os_code = 0;      // errno value, 0 when the error does not come from the system
    std::string message;  // what failed, with the value it failed on

    // From an errno value; `context` says what was attempted ("open \"/x/y\"").
    static Error from_errno(int code, std::string_view context);
    // One that does not come from the system.
    static Error of(ErrorKind kind, std::string message);

    // The same error seen from one step further out: the kind and the OS code kept,
    // `clause` put in front of the message ("cannot write the log: " + message). The
    // clause says what the outer step was for; the inner message already names the path.
    Error context(std::string_view clause) const;

    // The system's words for os_code: "No such file or directory (os error 2)".
    std::string os_reason() const;

    // The debug form shown in failure reports:
    //   NotFound (os error 2): open "/x/y": No such file or directory
    //   Other: too many temporary files exist
    std::string debug() const;
};

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

// Expected<void>.
template <>
class [[nodiscard]] Expected<void> {
  public:
    Expected() = default;
    Expected(Error error) : error_(std::move(error)) {}
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

  private:
    std::optional<Error> error_;
};

// Raises the failure of a step that had to succeed: "{what}: {error debug}".
[[noreturn]] void fail_step(std::string_view what, const Error& error, SourceLocation where);
// Raises the failure of a step that had to succeed, with the standard message.
[[noreturn]] void fail_step(const Error& error, SourceLocation where);
// Raises the failure of a value that had to be present, with the standard message.
[[noreturn]] void fail_absent(SourceLocation where);

// The step must have succeeded; `what` names what it was needed for.
template <class T>
T expect(Expected<T> result, std::string_view what,
         SourceLocation where = SourceLocation::current()) {
    if (!result) {
        fail_step(what, result.error(), where);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(result).value();
    }
}

// The step must have succeeded.
template <class T>
T expect(Expected<T> result, SourceLocation where = SourceLocation::current()) {
    if (!result) {
        fail_step(result.error(), where);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(result).value();
    }
}

// The value must be present.
template <class T>
T expect(std::optional<T> value, SourceLocation where = SourceLocation::current()) {
    if (!value) {
        fail_absent(where);
    }
    return std::move(*value);
}

}  // namespace harness
