// The environment lock and ScopedEnv: variables changed for a scope and put back as
// they were, byte for byte; a change that fails undoes the ones before it.
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "harness/environment.hpp"
#include "harness/test.hpp"

namespace {

using namespace harness::testing;
using harness::EnvChange;
using harness::ScopedEnv;

// The value is copied out, because a later setenv or unsetenv may invalidate getenv's pointer. An
// unset variable gives nullopt, which stays distinct from one set to an empty string.
std::optional<std::string> read(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): under the lock
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Sets (or removes) the variables before a case, and removes them after it.
void put(const std::vector<EnvChange>& state) {
    for (const auto& [name, value] : state) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

QOR_TEST(scoped_env_changes_variables_and_puts_them_back, .module = "environment::tests",
         .kind = harness::TestKind::Unit) {
    // The environment belongs to the whole process, so the lock is held from the first put to the
    // last removal.
    const std::lock_guard hold(harness::environment_lock());
    const char* const a = "HARNESS_TEST_ENV_A";
    const char* const b = "HARNESS_TEST_ENV_B";
    struct Case {
        std::vector<EnvChange> before;
        std::vector<EnvChange> changes;
        std::vector<EnvChange> during;
    };
    const Case cases[] = {
        {{{a, std::nullopt}, {b, std::nullopt}}, {{a, "new"}, {b, ""}}, {{a, "new"}, {b, ""}}},
        {{{a, "old"}, {b, "kept \xff bytes"}},
         {{a, std::nullopt}, {b, "new"}},
         {{a, std::nullopt}, {b, "new"}}},
        // The same variable twice: the last change holds, the first state comes back.
        {{{a, "old"}, {b, std::nullopt}},
         {{a, "one"}, {a, "two"}},
         {{a, "two"}, {b, std::nullopt}}},
    };
    // In the last row, undoing step by step must run backwards: "two" gives way to "one", then
    // "one" to "old". Forwards, the variable would end as "one".
    for (const auto& c : cases) {
        put(c.before);
        {
            // The inner block ends this object's life before the second loop reads the variables
            // again.
            const ScopedEnv env(c.changes);
            for (const auto& [name, value] : c.during) {
                QOR_SOFT_CHECK_EQ(read(name.c_str()), value, "{} in the scope", name);
            }
        }
        for (const auto& [name, value] : c.before) {
            QOR_SOFT_CHECK_EQ(read(name.c_str()), value, "{} after the scope", name);
        }
    }
    // The last case leaves the first variable at "old", so it is removed here. The checks above
    // are soft, so a mismatch still reaches this line.
    put({{a, std::nullopt}, {b, std::nullopt}});
}

QOR_TEST(a_change_that_fails_undoes_the_ones_before_and_fails_the_test,
         .module = "environment::tests", .kind = harness::TestKind::Unit) {
    const std::lock_guard hold(harness::environment_lock());
    const char* const a = "HARNESS_TEST_ENV_A";
    struct Case {
        EnvChange bad;
        std::string message;
    };
    // setenv and unsetenv themselves refuse an empty name or one with `=`, with EINVAL (22). A NUL
    // in a value is different: through c_str() "a\0b" would pass as "a" and be set without an
    // error, so it has to be caught beforehand. The length 3 keeps the bytes after the NUL in the
    // string.
    const Case cases[] = {
        {{"BAD=NAME", "v"},
         "failed to set environment variable `\"BAD=NAME\"` to `\"v\"`: Invalid argument (os "
         "error 22)"},
        {{"", std::nullopt},
         "failed to remove environment variable `\"\"`: Invalid argument (os error 22)"},
        {{"HARNESS_TEST_ENV_NUL", std::string("a\0b", 3)},
         "failed to set environment variable `\"HARNESS_TEST_ENV_NUL\"` to `\"a\\0b\"`: "
         "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        put({{a, "before"}});
        // The good change comes first, so there is something to undo when the bad one fails. A
        // constructor that throws gets no destructor call, so the undoing cannot be left to the
        // destructor.
        QOR_SOFT_CHECK_EQ(failure_of([&] {
                              const ScopedEnv env({{a, "changed"}, c.bad});
                          }),
                          c.message);
        QOR_SOFT_CHECK_EQ(read(a), std::optional<std::string>("before"));
    }
    put({{a, std::nullopt}});
}

}  // namespace
