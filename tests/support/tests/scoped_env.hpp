#pragma once
// Test-side changes of single environment variables, undone when the scope ends.
// Used only under ENV_LOCK.

#include <optional>
#include <string>

#include "harness/result.hpp"
#include "support/env.hpp"

namespace support::testing {

class ScopedVar {
  public:
    // Sets `name` to `value`, or removes it when `value` is absent.
    ScopedVar(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), saved_(env::read(name_)) {
        put(value);
    }
    ~ScopedVar() { put(saved_); }
    ScopedVar(const ScopedVar&) = delete;
    ScopedVar& operator=(const ScopedVar&) = delete;

  private:
    void put(const std::optional<std::string>& value) {
        if (value) {
            harness::expect(env::set(name_, *value));
        } else {
            harness::expect(env::remove(name_));
        }
    }
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace support::testing
