#pragma once
// How vesk speaks of failure: a step that may fail returns Expected<T>, its value or the
// Error that prevented it.
// A copy of harness/include/harness/result.hpp, because vesk stands alone and links
// nothing of the harness: keep the two alike. They differ only where they must: the
// kinds are the ones vesk tells apart, and the harness's expect() and fail_step(), which
// raise test failures, have no place in the tool.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vesk {

enum class ErrorKind {
    NotFound,   // no such file or directory
    Busy,       // held by another process until the deadline
    Invalid,    // a setting or an argument that cannot be used
    NotJson,    // text that is no JSON: malformed, not UTF-8, a raw NUL, trailing data
    NotObject,  // JSON whose top level is not an object
    TooDeep,    // JSON nested deeper than allowed
    Broken,     // a file no reader can ever use: not a regular file, not a database, corrupt
    Failed,     // any other failure of the system or of SQLite
};

// The kind's name as test reports show it: "NotFound", "Busy"...
std::string_view to_string(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::Failed;
    int os_code = 0;      // errno, 0 when the failure is not the system's
    std::string message;  // what failed, with the value: open "/x/y": No such file or directory

    // From an errno value; `context` says what was attempted (open "/x/y").
    static Error from_errno(int code, std::string_view context);
    // One that does not come from the system: no OS code.
    static Error of(ErrorKind kind, std::string message);

    // The same error seen from one step further out: kind and OS code kept, `clause` put
    // in front of the message ("cannot queue the message: " + message).
    Error context(std::string_view clause) const;

    // The system's words for os_code: "No such file or directory (os error 2)".
    std::string os_reason() const;

    // The form in test reports: NotFound (os error 2): open "/x/y": No such file or directory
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

}  // namespace vesk
