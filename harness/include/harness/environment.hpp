#pragma once
// The process environment under tests that run on parallel threads.
//
// The harness runs several tests at once, on threads of one process (as many as the
// machine has processors, unless --test-threads or QOR_TEST_THREADS say otherwise),
// and a process has one environment: a variable that a test sets for itself or for
// the children it starts is seen by every test running beside it. A test that changes
// the environment therefore holds the environment lock for as long as it relies on
// what it set, and makes its changes through a ScopedEnv, which puts them back when
// it goes out of scope:
//
//   const std::lock_guard hold(harness::environment_lock());
//   const harness::ScopedEnv env({{"HOME", "/tmp/sandbox"}, {"LANG", std::nullopt}});
//   // ... here the test and its children see HOME set and LANG removed ...
//
// Objects are destroyed in reverse order of creation, so the variables are back
// before the lock is let go. A test that reads the environment holds the lock too.

#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "harness/source_location.hpp"

namespace harness {

// The one lock of the process environment, shared by every test of the program that
// reads or writes it. Never destroyed.
std::mutex& environment_lock();

// A variable to set to `value`, or to remove when `value` is absent.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

// Environment variables changed for a scope. Make it and let it go while holding
// environment_lock().
class ScopedEnv {
  public:
    // Reads every variable named, then makes the changes in the order given. A change
    // that fails undoes those made before it and fails the test:
    //   failed to set environment variable `"NAME"` to `"value"`: {reason}
    //   failed to remove environment variable `"NAME"`: {reason}
    // (a name that is empty or holds '=', or a text that holds NUL, is an invalid
    // argument).
    explicit ScopedEnv(const std::vector<EnvChange>& changes,
                       SourceLocation where = SourceLocation::current());
    // Puts the variables back as they were, in the order given: the old text (byte for
    // byte), or removed when they were not set. One that cannot be put back fails the
    // running test as a soft check does, at the position of the ScopedEnv (outside a
    // test, the report goes to std::cerr); the others are still put back.
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv(ScopedEnv&&) = delete;
    ScopedEnv& operator=(ScopedEnv&&) = delete;

  private:
    std::vector<EnvChange> saved_;  // each variable's value before the change
    SourceLocation where_;
};

}  // namespace harness
