/*
 * Checks a version and the home, then writes the version to the sentinel file under the sentinel
 * lock. The order matters: the checks that need no file come first, so a refused version or home
 * creates nothing, and the home is made before the lock and the file that are placed by it. Each
 * failure reports one diagnostic and returns 1.
 */
#include "version_remind.hpp"

#include "directories.hpp"
#include "semver.hpp"
#include "sentinel.hpp"
#include "sentinel_file.hpp"

namespace vesk {

int run_version_remind(const Settings& settings, std::string_view version,
                       Diagnostics& diagnostics) {
    const auto parsed = parse_semver(version);
    if (!parsed) {
        diagnostics.report("version-remind: " + shortened_quote(version) +
                           " is not a valid semver version "
                           "(MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD])");
        return 1;
    }
    // Measures the parsed text, which is also what the success path names as recorded.
    if (parsed->text.size() > MAX_RECORDED_VERSION) {
        diagnostics.report("version-remind: the version is longer than " +
                           std::to_string(MAX_RECORDED_VERSION) +
                           " bytes, more than the hook reads back; nothing recorded");
        return 1;
    }
    // Comes before make_directories, so that an unset or relative home is refused and not created.
    if (auto home = check_home(settings); !home) {
        diagnostics.report("version-remind: " + home.error().message);
        return 1;
    }
    if (auto made = make_directories(settings.home, 0700); !made) {
        diagnostics.report("version-remind: cannot create the home: " + made.error().message);
        return 1;
    }
    // The same lock as the hook, so a reminder never interleaves with an announcement.
    auto lock = lock_sentinel(settings.home, Clock::now() + VERSION_REMIND_WAIT);
    if (!lock) {
        // Busy means the lock was still held after VERSION_REMIND_WAIT; it gets its own wording
        // because trying again later may succeed, while other errors carry their reason.
        diagnostics.report(lock.error().kind == ErrorKind::Busy
                               ? std::string("version-remind: the last-seen version is locked "
                                             "by another process; nothing recorded")
                               : "version-remind: cannot lock the last-seen version: " +
                                     lock.error().message);
        return 1;
    }
    const Expected<Replacement> written =
        write_sentinel_file(settings.home, render_sentinel(*parsed));
    if (!written) {
        diagnostics.report("version-remind: cannot write the last-seen version: " +
                           written.error().message);
        return 1;
    }
    // Only a warning: the status stays 0.
    if (written.value().unsynced) {
        // The rename is done: every later reader sees the version; only its durability
        // across a power cut is in doubt.
        diagnostics.report(
            "version-remind: recorded " + parsed->text +
            ", but it may not survive a power cut: " + written.value().unsynced->message);
    }
    return 0;
}

}  // namespace vesk
