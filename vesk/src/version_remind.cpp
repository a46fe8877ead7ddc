#include "version_remind.hpp"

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
    if (settings.home.empty()) {
        diagnostics.report("version-remind: no home: neither QOR_HOME nor HOME is set");
        return 1;
    }
    if (auto failure = make_directories(settings.home, 0700)) {
        diagnostics.report("version-remind: cannot create the home: " + failure->describe());
        return 1;
    }
    // The same lock as the hook, so a reminder never interleaves with an announcement.
    auto lock = ExclusiveLock::acquire(join_path(settings.home, LOCK_FILE));
    if (const auto* failure = std::get_if<IoError>(&lock)) {
        diagnostics.report("version-remind: cannot lock the last-seen version: " +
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
