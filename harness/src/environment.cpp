// The environment lock and ScopedEnv.
#include "harness/environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "harness/result.hpp"

namespace harness {
namespace {

// Constant-initialised, so it exists before any test; its destructor has nothing to do.
std::mutex environment_mutex;

bool valid_name(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string::npos;
}

std::optional<std::string> read(const std::string& name) {
    const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): under the lock
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Makes `change`; the error's message is the failure a test shows.
Expected<void> apply(const EnvChange& change) {
    const auto& [name, value] = change;
    int code = EINVAL;  // what the system says of a name or text it cannot take
    if (valid_name(name) && (!value || value->find('\0') == std::string::npos)) {
        const int status =
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        if (status == 0) {
            return {};
        }
        code = errno;
    }
    const Error error = Error::from_errno(code, "");
    const std::string message =
        value ? fmt::format("failed to set environment variable `{}` to `{}`: {}",
                            ::harness::quoted(name), ::harness::quoted(*value), error.os_reason())
              : fmt::format("failed to remove environment variable `{}`: {}",
                            ::harness::quoted(name), error.os_reason());
    return Error{error.kind, error.os_code, message};
}

}  // namespace

std::mutex& environment_lock() {
    return environment_mutex;
}

ScopedEnv::ScopedEnv(const std::vector<EnvChange>& changes, SourceLocation where) : where_(where) {
    saved_.reserve(changes.size());
    for (const auto& change : changes) {
        saved_.push_back({change.name, valid_name(change.name) ? read(change.name) : std::nullopt});
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (auto made = apply(changes[i]); !made) {
            // No guard exists yet to undo the changes made so far: undo them here.
            for (std::size_t k = i; k-- > 0;) {
                static_cast<void>(apply(saved_[k]));
            }
            throw Failure(made.error().message, where);
        }
    }
}

ScopedEnv::~ScopedEnv() {
    for (const auto& old : saved_) {
        if (auto put_back = apply(old); !put_back) {
            try {
                detail::report({put_back.error().message, where_}, detail::OnFailure::Continue);
            } catch (const Failure& failure) {
                std::cerr << failure.message() << '\n';
            }
        }
    }
}

}  // namespace harness
