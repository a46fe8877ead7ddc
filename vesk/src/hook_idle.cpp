#include "hook_idle.hpp"

#include <unistd.h>

#include <compare>
#include <optional>
#include <string>

#include "announcement.hpp"
#include "bounded_read.hpp"
#include "directories.hpp"
#include "payload.hpp"
#include "perch.hpp"
#include "semver.hpp"
#include "sentinel.hpp"
#include "sentinel_file.hpp"

namespace vesk {
namespace {

HookPayload read_payload(int fd, Deadline deadline, Diagnostics& diagnostics) {
    if (fd < 0 || ::isatty(fd) == 1) {
        return {};
    }
    const Expected<FileText> read =
        read_stream_bounded(fd, "standard input", MAX_PAYLOAD_BYTES, deadline, is_whole_payload);
    if (!read) {
        diagnostics.report("cannot read the hook payload: " + read.error().message +
                           "; treated as empty");
        return {};
    }
    if (read.value().truncated) {
        diagnostics.report("hook payload is larger than " + std::to_string(MAX_PAYLOAD_BYTES) +
                           " bytes; treated as empty");
        return {};
    }
    PayloadParse parsed = parse_payload(read.value().content);
    for (const std::string& problem : parsed.problems) {
        diagnostics.report(problem);
    }
    return std::move(parsed.payload);
}

// The installed version, when it is one the tool can record.
std::optional<SemVer> installed_version(const Settings& settings, Diagnostics& diagnostics) {
    std::optional<SemVer> installed = parse_semver(settings.installed_version);
    if (!installed) {
        diagnostics.report("installed version " + shortened_quote(settings.installed_version) +
                           " is not a valid semver version; nothing done");
        return std::nullopt;
    }
    if (installed->text.size() > MAX_RECORDED_VERSION) {
        diagnostics.report("installed version is longer than " +
                           std::to_string(MAX_RECORDED_VERSION) + " bytes; nothing done");
        return std::nullopt;
    }
    return installed;
}

// Whether the sentinel already names `installed`. Read without the lock: the sentinel is
// only ever replaced whole, by a rename, so any read sees one complete version.
bool sentinel_is_current(const std::string& home, const SemVer& installed) {
    const Expected<FileText> read = read_sentinel_file(home);
    if (!read || read.value().truncated) {
        return false;
    }
    const std::optional<SemVer> recorded = parse_sentinel(read.value().content);
    return recorded && std::is_eq(compare_precedence(*recorded, installed));
}

HookOutcome outcome_of(AnnouncementOutcome announced) {
    switch (announced) {
        case AnnouncementOutcome::Queued:
            return HookOutcome::Queued;
        case AnnouncementOutcome::AlreadyQueued:
            return HookOutcome::AlreadyQueued;
        case AnnouncementOutcome::Failed:
            break;
    }
    return HookOutcome::QueueFailed;
}

// Steps 5 to 8, under the sentinel's lock: from reading the sentinel to rewriting it.
HookOutcome announce_under_lock(const Settings& settings, const SemVer& installed,
                                const HookPayload& payload, Deadline deadline,
                                Diagnostics& diagnostics) {
    // 5. The sentinel. A missing file, content that names no version, or a file larger
    // than any the tool writes is a first install; a file that cannot be read now may
    // name a version whose change is due.
    const Expected<FileText> read = read_sentinel_file(settings.home);
    const bool missing = !read && read.error().kind == ErrorKind::NotFound;
    if (!read && !missing) {
        diagnostics.report("cannot read the last-seen version: " + read.error().message +
                           "; left as it is");
        return HookOutcome::SentinelUnreadable;
    }
    const bool oversized = read && read.value().truncated;
    const std::optional<SentinelRecord> recorded =
        missing || oversized ? std::nullopt : parse_sentinel_record(read.value().content);
    if (!recorded) {
        // The content is never shown: it is outside input of unknown origin.
        if (oversized) {
            diagnostics.report("the last-seen version file is larger than " +
                               std::to_string(MAX_SENTINEL_BYTES) +
                               " bytes, more than the tool ever writes; recording " +
                               shortened_quote(installed.text) + " as a first install");
        } else if (!missing) {
            diagnostics.report(first_install_note(installed.text));
        }
        record_sentinel(settings.home, render_sentinel(installed), diagnostics);
        return HookOutcome::FirstInstall;
    }
    if (std::is_eq(compare_precedence(recorded->version, installed))) {
        return HookOutcome::UpToDate;
    }
    // 6. The session's perch; without one the sentinel stays, so the change is announced
    // once a perch exists.
    const std::optional<Perch> perch =
        find_session_perch(settings.home, payload.session_id, diagnostics);
    if (!perch) {
        return HookOutcome::NoPerch;
    }
    // 7 and 8. The changelog, the message, and its delivery exactly once.
    return outcome_of(
        announce_change(settings, *recorded, installed, *perch, deadline, diagnostics));
}

// Whether the echo commune may start after `outcome`: never while a change may be due
// and not yet announced, nor on a turn that announced one. Neither outcome scanned the
// perches, so a broken perch is reported once per run.
bool echo_commune_may_start(HookOutcome outcome) {
    return outcome == HookOutcome::UpToDate || outcome == HookOutcome::FirstInstall;
}

}  // namespace

HookOutcome run_hook_idle(const Settings& settings, int payload_fd, Deadline deadline,
                          Diagnostics& diagnostics) {
    // 1. Inside an echo commune the hook does nothing.
    if (settings.echo_commune) {
        return HookOutcome::EchoCommuneGuard;
    }
    // 2. The payload.
    const HookPayload payload = read_payload(payload_fd, deadline, diagnostics);
    if (payload.stop_hook_active) {
        return HookOutcome::StopHookActive;
    }
    // 3. The installed version and the home; with either unusable, nothing is touched.
    const std::optional<SemVer> installed = installed_version(settings, diagnostics);
    if (!installed) {
        return HookOutcome::BadInstalledVersion;
    }
    if (auto home = check_home(settings); !home) {
        diagnostics.report(home.error().message + "; nothing done");
        return HookOutcome::NoHome;
    }
    // The common turn, nothing due, takes no lock and writes nothing; a run that may
    // write takes the lock and reads the sentinel again under it.
    HookOutcome outcome = HookOutcome::UpToDate;
    if (!sentinel_is_current(settings.home, *installed)) {
        if (auto made = make_directories(settings.home, 0700); !made) {
            diagnostics.report("cannot create the home: " + made.error().message);
            return HookOutcome::NoHome;
        }
        // 4. The lock: concurrent hooks serialise here, so one change is announced once.
        auto lock = lock_sentinel(settings.home, deadline);
        if (!lock) {
            if (lock.error().kind == ErrorKind::Busy) {
                diagnostics.report(
                    "the last-seen version is locked by another process; "
                    "left for a later turn");
                return HookOutcome::Busy;
            }
            diagnostics.report("cannot lock the last-seen version: " + lock.error().message);
            return HookOutcome::NoHome;
        }
        outcome = announce_under_lock(settings, *installed, payload, deadline, diagnostics);
    }
    // 9. The echo commune, only after a turn that found nothing due.
    if (echo_commune_may_start(outcome)) {
        if (const auto perch = find_session_perch(settings.home, payload.session_id, diagnostics)) {
            leave_echo_commune_marker(settings.home, *perch, diagnostics);
        }
    }
    return outcome;
}

}  // namespace vesk
