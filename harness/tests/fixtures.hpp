#pragma once
// Small builders that the harness's tests share: command lines, descriptors, and the
// message of a check that fails.

#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/registration.hpp"
#include "harness/result.hpp"
#include "options.hpp"

namespace harness::testing {

// {"prog", args...}.
inline std::vector<std::string> argv_of(const std::vector<const char*>& args) {
    std::vector<std::string> out{"prog"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// The options of a command line that must parse.
inline detail::Options options_of(const std::vector<const char*>& args) {
    return harness::expect(detail::parse_command_line(argv_of(args)));
}

inline void nothing() {}

// The message of the failure that `body` raises; fails the test when it raises none.
template <class Body>
std::string failure_of(Body body) {
    try {
        body();
    } catch (const Failure& failure) {
        return failure.message();
    }
    fail("the check did not fail");
}

// A descriptor at a made-up position, for tests that run or report it.
constexpr TestDesc desc_of(std::string_view name, void (*run)(),
                           ExpectFailure expect = ExpectFailure::No,
                           std::string_view expected_message = {}) {
    TestDesc d{};
    d.name = name;
    d.position = {"harness/tests/fixtures.hpp", 7, 3, 7, 10};
    d.expect_failure = expect;
    d.expected_message = expected_message;
    d.run = run;
    return d;
}

}  // namespace harness::testing
