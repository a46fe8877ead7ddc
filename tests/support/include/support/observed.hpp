#pragma once
// What a probe found where it looked: nothing there, a value, or a place it could
// not read, with the error that says why. A check that expects nothing there fails on
// an unreadable place: what cannot be read is not known to be empty.

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "harness/check.hpp"
#include "harness/result.hpp"

namespace support {

template <class T>
class Observed {
  public:
    static Observed absent() { return Observed(); }
    Observed(T value) : state_(std::in_place_index<1>, std::move(value)) {}
    Observed(harness::Error unreadable) : state_(std::in_place_index<2>, std::move(unreadable)) {}

    bool is_absent() const { return state_.index() == 0; }
    bool has_value() const { return state_.index() == 1; }
    const T& value() const& { return std::get<1>(state_); }
    T&& value() && { return std::get<1>(std::move(state_)); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    // Why the place could not be read; null when it could.
    const harness::Error* unreadable() const { return std::get_if<2>(&state_); }

    // "None", the value's debug form, or "unreadable: " and the error.
    std::string debug() const {
        if (const auto* error = unreadable()) {
            return "unreadable: " + error->debug();
        }
        return has_value() ? harness::debug_form(value()) : std::string("None");
    }

  private:
    Observed() = default;
    std::variant<std::monostate, T, harness::Error> state_;
};

// `message`, and on a line of its own why the place could not be read, if it could not.
template <class T>
std::string with_reason(std::string message, const Observed<T>& observed) {
    if (const auto* error = observed.unreadable()) {
        message += "\nunreadable: " + error->debug();
    }
    return message;
}

// The value; otherwise the test fails with `message` (and why, when unreadable).
template <class T>
T require_value(Observed<T> observed, std::string message,
                std::source_location where = std::source_location::current()) {
    if (!observed.has_value()) {
        harness::fail(with_reason(std::move(message), observed), where);
    }
    return std::move(observed).value();
}

// Nothing may be there; a value or an unreadable place fails the test with `message`
// (and why, when unreadable).
template <class T>
void require_absent(const Observed<T>& observed, std::string message,
                    std::source_location where = std::source_location::current()) {
    if (!observed.is_absent()) {
        harness::fail(with_reason(std::move(message), observed), where);
    }
}

// The value, or nothing when nothing is there; an unreadable place fails the test with
// `message` and why: what cannot be read is not known to be empty.
template <class T>
std::optional<T> require_readable(Observed<T> observed, std::string message,
                                  std::source_location where = std::source_location::current()) {
    if (observed.unreadable() != nullptr) {
        harness::fail(with_reason(std::move(message), observed), where);
    }
    if (observed.is_absent()) {
        return std::nullopt;
    }
    return std::move(observed).value();
}

// The value; otherwise the test fails with the harness's standard message for an
// absent value, or for a failed step with the error that made the place unreadable.
template <class T>
T expect_value(Observed<T> observed, std::source_location where = std::source_location::current()) {
    if (const auto* error = observed.unreadable()) {
        harness::fail_step(*error, where);
    }
    if (!observed.has_value()) {
        harness::fail_absent(where);
    }
    return std::move(observed).value();
}

}  // namespace support
