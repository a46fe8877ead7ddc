#pragma once
// A test that finds out at run time that it cannot run here (no root, no strace)
// says so and ends:
//
//   if (!strace_found()) {
//       harness::skip("needs strace on PATH");
//   }
//
// It is reported as "ignored, {reason}" and counted as ignored; a soft check that
// failed before it still fails the test.

#include <string>
#include <utility>

namespace harness {

// What skip() raises. Not a std::exception, so that a test's own
// `catch (const std::exception&)` lets it through.
class SkipTest {
  public:
    explicit SkipTest(std::string reason) : reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// Ends the running test as ignored, with `reason` shown after "ignored, ".
[[noreturn]] inline void skip(std::string reason) {
    throw SkipTest(std::move(reason));
}

}  // namespace harness
