#include "version_remind.hpp"

#include <cerrno>
#include <variant>

#include "files.hpp"
#include "hook_idle.hpp"
#include "semver.hpp"
#include "sentinel.hpp"

namespace vesk {

int run_version_remind(const Settings& settings, std::string_view version,
                       Diagnostics& diagnostics) {
    const auto parsed = parse_semver(version);
    if (!parsed) {
        diagnostics.report("version-remind: " + quoted_value(version) +
                           " is not a valid semver version "
                           "(MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD])");
        return 1;
    }
    if (parsed->text.size() > MAX_RECORDED_VERSION) {
        diagnostics.report("version-remind: the version is longer than " +
                           std::to_string(MAX_RECORDED_VERSION) +
                           " bytes, more than the hook reads back; nothing recorded");
        return 1;
    }
    if (auto problem = home_problem(settings)) {
        diagnostics.report("version-remind: " + *problem);
        return 1;
    }
    if (auto failure = make_directories(settings.home, 0700)) {
        diagnostics.report("version-remind: cannot create the home: " + failure->describe());
        return 1;
    }
    // The same lock as the hook, so a reminder never interleaves with an announcement.
    auto lock = ExclusiveLock::acquire(join_path(settings.home, LOCK_FILE),
                                       Clock::now() + VERSION_REMIND_WAIT);
    if (const auto* failure = std::get_if<IoError>(&lock)) {
        diagnostics.report(failure->code == EWOULDBLOCK
                               ? std::string("version-remind: the last-seen version is locked "
                                             "by another process; nothing recorded")
                               : "version-remind: cannot lock the last-seen version: " +
                                     failure->describe());
        return 1;
    }
    if (auto failure = write_file_atomic(settings.home, SENTINEL_FILE, render_sentinel(*parsed))) {
        diagnostics.report("version-remind: cannot write the last-seen version: " +
                           failure->describe());
        return 1;
    }
    return 0;
}

}  // namespace vesk
