/*
 * Checks that a guard puts three environment variables in place for a scope and gives back what
 * was there before, on normal exit, on unwinding and when setting fails. The tests share one
 * shape: take ENV_LOCK, fix a known earlier state with ScopedEnv, create the guard in an inner
 * scope, then read the variables once it has ended. The environment belongs to the whole process,
 * so the lock is taken first and outlives both layers of restoring.
 */
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "harness/environment.hpp"
#include "harness/test.hpp"
#include "support/env.hpp"
#include "support/env_guard.hpp"
#include "support/env_lock.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace std::string_literals;

// In the order of EnvGuard::set's arguments, since the first test pairs them by index.
const char* const GUARDED[] = {"QOR_HOME", "REZUZI_PLUGIN_ROOT", "QOR_OVERRIDE_PKG_VERSION"};

QOR_TEST(env_guard_sets_and_restores_each_previous_state, .module = "env_guard::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    // Absent, plain, and bytes that are not UTF-8 (kept as they were, not dropped).
    const std::optional<std::string> states[] = {std::nullopt, "/previous/value"s,
                                                 "\xFF\xFEnot-utf8"s};
    for (const auto& before : states) {
        // Declared outside the guard's block, so these still hold `before` when the guard has
        // ended and the loop below reads it back.
        const harness::ScopedEnv home({{GUARDED[0], before}});
        const harness::ScopedEnv root({{GUARDED[1], before}});
        const harness::ScopedEnv version({{GUARDED[2], before}});
        {
            const auto guard = support::EnvGuard::set("/sandbox/home", "/sandbox/root", "1.10.10");
            QOR_CHECK_EQ(support::env::read(GUARDED[0]), std::optional("/sandbox/home"s));
            QOR_CHECK_EQ(support::env::read(GUARDED[1]), std::optional("/sandbox/root"s));
            QOR_CHECK_EQ(support::env::read(GUARDED[2]), std::optional("1.10.10"s));
        }
        for (const char* name : GUARDED) {
            QOR_CHECK_EQ(support::env::read(name), before, "{} after release", name);
        }
    }
}

QOR_TEST(env_guard_without_version_removes_the_override, .module = "env_guard::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    // A value must be present first, or the check for its absence would pass without the guard
    // removing anything.
    const harness::ScopedEnv version({{"QOR_OVERRIDE_PKG_VERSION", "9.9.9"s}});
    {
        const auto guard = support::EnvGuard::set("/h", "/p", std::nullopt);
        QOR_CHECK_EQ(support::env::read("QOR_OVERRIDE_PKG_VERSION"), std::optional<std::string>());
    }
    QOR_CHECK_EQ(support::env::read("QOR_OVERRIDE_PKG_VERSION"), std::optional("9.9.9"s));
}

// A failed check unwinds through the frame: the guard restores, the sandbox goes.
QOR_TEST(frame_is_released_when_a_check_fails, .module = "env_guard::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const harness::ScopedEnv home({{"QOR_HOME", "/before"s}});
    // Outlives the try block, so the path can still be looked up after the sandbox is gone.
    std::filesystem::path sandbox_path;
    bool failed = false;
    try {
        const auto sandbox = support::Sandbox::create();
        sandbox_path = sandbox.path();
        // Declared after the sandbox, so unwinding restores the environment before the folder
        // goes.
        const auto guard = support::EnvGuard::set(sandbox.path(), sandbox.path(), "1.10.10");
        support::write_changelog(sandbox.path());
        // Fails on purpose: the path was assigned above and is not empty.
        QOR_CHECK(sandbox_path.empty());
    } catch (const harness::Failure&) {
        failed = true;
    }
    QOR_CHECK(failed);
    // Shows the failure came after the sandbox was created; with an empty path the existence check
    // below would prove nothing.
    QOR_CHECK(!sandbox_path.empty());
    QOR_CHECK_MSG(!std::filesystem::exists(sandbox_path), "sandbox left behind: {}",
                  sandbox_path.native());
    QOR_CHECK_EQ(support::env::read("QOR_HOME"), std::optional("/before"s));
}

QOR_TEST(env_guard_fails_the_test_on_a_write_it_cannot_make, .module = "env_guard::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const harness::ScopedEnv home({{"QOR_HOME", "/before"s}});
    const harness::ScopedEnv root({{"REZUZI_PLUGIN_ROOT", std::nullopt}});
    // The length of 9 keeps the NUL and "cut"; without it the string would end at "/root".
    const std::string bad_root("/root\0cut", 9);
    try {
        // Held only so that the set is not discarded; it is expected to throw.
        // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
        const auto guard = support::EnvGuard::set("/h", bad_root, "1.10.10");
        harness::fail("a plugin root holding NUL was accepted");
    } catch (const harness::Failure& failure) {
        QOR_CHECK_EQ(failure.message(),
                     fmt::format("failed to set environment variable `{}` to `{}`: Invalid "
                                 "argument (os error 22)",
                                 harness::quoted("REZUZI_PLUGIN_ROOT"), harness::quoted(bad_root)));
    }
    // The write made before the failing one is undone.
    QOR_CHECK_EQ(support::env::read("QOR_HOME"), std::optional("/before"s));
    QOR_CHECK_EQ(support::env::read("REZUZI_PLUGIN_ROOT"), std::optional<std::string>());
}

}  // namespace
