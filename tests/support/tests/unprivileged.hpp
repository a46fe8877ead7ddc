#pragma once
// Tests of what file modes forbid: root reads and removes whatever the modes say, so such
// a test, run as root, runs itself again as a user without that power.

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness/test.hpp"
#include "support/command.hpp"
#include "support/runner.hpp"
#include "support/sandbox.hpp"

namespace support::testing {

// As root: runs the test `test_name` of this program again as a user without root's
// power, created for it when missing, and requires it to pass and to leave nothing in its
// TMPDIR; where that cannot be done, the test is skipped and says why.
inline void rerun_as_unprivileged_user(const std::string& test_name) {
    constexpr const char* USER = "qor-sandbox-test";
    if (::getpwnam(USER) == nullptr) {
        support::VeskCommand add_user;
        add_user.program = "/usr/sbin/useradd";
        add_user.args = {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", USER};
        const auto added = support::run_output(add_user);
        if (!added || !added.value().status.success() || ::getpwnam(USER) == nullptr) {
            harness::skip(
                fmt::format("no user {} could be created (useradd: {})", USER,
                            added ? added.value().status.to_string() : added.error().debug()));
        }
    }
    const passwd* user = ::getpwnam(USER);
    if (!std::filesystem::exists("/usr/bin/setpriv")) {
        harness::skip("/usr/bin/setpriv is missing");
    }
    // This program and a TMPDIR where that user reaches them: the build tree and the
    // usual TMPDIR may lie in folders private to root.
    const auto scratch = support::Sandbox::create();
    std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
    const auto program = scratch.path() / "support_tests";
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), program);
    const auto tmpdir = scratch.path() / "tmp";
    std::filesystem::create_directory(tmpdir);
    QOR_CHECK_EQ(::chown(tmpdir.c_str(), user->pw_uid, user->pw_gid), 0);

    support::VeskCommand rerun;
    rerun.program = "/usr/bin/setpriv";
    rerun.args = {fmt::format("--reuid={}", user->pw_uid),
                  fmt::format("--regid={}", user->pw_gid),
                  "--clear-groups",
                  "--",
                  program.native(),
                  "--exact",
                  test_name,
                  "--test-threads",
                  "1"};
    rerun.set_env("TMPDIR", tmpdir.native());
    const auto output = harness::expect(support::run_output(rerun), "run as an unprivileged user");
    QOR_CHECK_MSG(output.status.success() &&
                      output.stdout_bytes.find("test result: ok. 1 passed;") != std::string::npos,
                  "as user {}: {}\n{}{}", USER, output.status, output.stdout_bytes,
                  output.stderr_bytes);
    QOR_CHECK_MSG(std::filesystem::is_empty(tmpdir), "as user {}: sandboxes left in {}", USER,
                  tmpdir.native());
}

}  // namespace support::testing
