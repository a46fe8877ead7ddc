#pragma once
// Test-side changes of single environment variables, undone when the scope ends.
// Used only under ENV_LOCK.

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "harness/check.hpp"
#include "harness/result.hpp"
#include "support/env.hpp"

namespace support::testing {

class ScopedVar {
  public:
    // Sets `name` to `value`, or removes it when `value` is absent.
    ScopedVar(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)),
          saved_(env::read(name_)),
          unwinding_at_set_(std::uncaught_exceptions()) {
        harness::expect(put(value));
    }
    // A variable that cannot be put back fails the test, as EnvGuard does; while a
    // failure already unwinds, a second one would end the program, so it is only said.
    ~ScopedVar() noexcept(false) {
        auto restored = put(saved_);
        if (restored) {
            return;
        }
        if (std::uncaught_exceptions() > unwinding_at_set_) {
            std::cerr << "cannot restore " << name_ << ": " << restored.error().debug() << '\n';
            return;
        }
        harness::expect(std::move(restored));
    }
    ScopedVar(const ScopedVar&) = delete;
    ScopedVar& operator=(const ScopedVar&) = delete;

  private:
    harness::Expected<void> put(const std::optional<std::string>& value) const {
        return value ? env::set(name_, *value) : env::remove(name_);
    }
    std::string name_;
    std::optional<std::string> saved_;
    int unwinding_at_set_;  // exceptions in flight when the variable was set
};

}  // namespace support::testing
