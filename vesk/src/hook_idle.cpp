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
#include "process_budget.hpp"
#include "semver.hpp"
#include "sentinel.hpp"
#include "sentinel_file.hpp"

namespace vesk {
namespace {

HookPayload read_payload(int fd, Deadline deadline, Diagnostics& diagnostics) {
    if (fd < 0 || ::isatty(fd) == 1) {
        return {};
    }
    const Activity activity("reading the hook payload");
    PayloadEnd end;
    const Expected<FileText> read =
        read_stream_bounded(fd, "standard input", MAX_PAYLOAD_BYTES, deadline, end);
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

// Whether `installed` is news: newer than `recorded`. A version that is not (the same, or
// older: another session still on an earlier install, or a downgrade) has nothing new to
// tell, and leaves the record as it is, so sessions on different versions taking turns
// are told of the upgrade once.
bool is_news(const SemVer& installed, const SemVer& recorded) {
    return std::is_gt(compare_precedence(installed, recorded));
}

// Whether the sentinel already names `installed` or a newer version. Read without the
// lock: the sentinel is only ever replaced whole, by a rename, so any read sees one
// complete record. A record that names an announcement under way still names the version
// before it, so it never passes for more than it is.
bool nothing_due(const std::string& home, const SemVer& installed) {
    const Activity activity("reading the last-seen version");
    const Expected<FileText> read = read_sentinel_file(home);
    if (!read || read.value().truncated) {
        return false;
    }
    const std::optional<SemVer> recorded = parse_sentinel(read.value().content);
    return recorded && !is_news(installed, *recorded);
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
    if (!is_news(installed, recorded->version)) {
        return HookOutcome::UpToDate;
    }
    // The change starts at the newest version announced: the recorded one, or the one an
    // earlier run left under way, once the spool it was made in shows it committed.
    SemVer from = recorded->version;
    if (recorded->pending) {
        const PendingAnnouncement& pending = *recorded->pending;
        const PendingResolution resolved = resolve_pending(settings.home, pending, deadline);
        if (resolved.state == PendingState::Unknown) {
            diagnostics.report("cannot tell whether the announcement of " +
                               shortened_quote(pending.version) + " is queued: " + resolved.reason +
                               "; will retry on the next run");
            return HookOutcome::QueueFailed;
        }
        if (resolved.state == PendingState::NotCommitted && !resolved.reason.empty()) {
            diagnostics.report(resolved.reason + "; no reader can find the announcement of " +
                               shortened_quote(pending.version) + " there, so it is made again");
        }
        if (resolved.state == PendingState::Committed) {
            SemVer announced = *parse_semver(pending.version);  // valid, or there is no record
            if (is_news(announced, from)) {
                from = std::move(announced);
            }
        }
    }
    if (!is_news(installed, from)) {
        // The earlier run announced it: the record only catches up, to the installed
        // version when it is the one announced (its build metadata included).
        const bool same = std::is_eq(compare_precedence(installed, from));
        record_sentinel(settings.home, render_sentinel(same ? installed : from), diagnostics);
        return HookOutcome::AlreadyQueued;
    }
    // 6. The session's perch; without one the sentinel stays, so the change is announced
    // once a perch exists.
    const std::optional<Perch> perch = [&] {
        const Activity activity("looking for the session's perch");
        return find_session_perch(settings.home, payload.session_id, diagnostics);
    }();
    if (!perch) {
        return HookOutcome::NoPerch;
    }
    // 7 and 8. The changelog, the message, and its delivery exactly once.
    const AnnouncementOutcome announced =
        announce_change(settings, from, installed, *perch, deadline, diagnostics);
    return announced == AnnouncementOutcome::Queued ? HookOutcome::Queued
                                                    : HookOutcome::QueueFailed;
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
    if (nothing_due(settings.home, *installed)) {
        // A temporary file that a killed writer left goes now, if no writer is at work.
        remove_leftover_if_free(settings.home);
    } else {
        if (auto made = make_directories(settings.home, 0700); !made) {
            diagnostics.report("cannot create the home: " + made.error().message);
            return HookOutcome::NoHome;
        }
        // 4. The lock: concurrent hooks serialise here, so one change is announced once.
        auto lock = [&] {
            const Activity activity("waiting for the lock on the last-seen version");
            return lock_sentinel(settings.home, deadline);
        }();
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
        const Activity activity("looking for the session's perch to start its echo commune");
        if (const auto perch = find_session_perch(settings.home, payload.session_id, diagnostics)) {
            leave_echo_commune_marker(settings.home, *perch, diagnostics);
        }
    }
    return outcome;
}

}  // namespace vesk
