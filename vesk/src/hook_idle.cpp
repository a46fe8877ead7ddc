#include "hook_idle.hpp"

#include <unistd.h>

#include <algorithm>
#include <compare>
#include <optional>

#include <fmt/format.h>

#include "changelog.hpp"
#include "descriptor.hpp"
#include "files.hpp"
#include "message.hpp"
#include "payload.hpp"
#include "semver.hpp"
#include "sentinel.hpp"
#include "spool.hpp"

namespace vesk {
namespace {

struct Perch {
    std::string name;
    std::string dir;
    PerchDescriptor descriptor;
};

HookPayload read_payload(int fd, Diagnostics& diagnostics) {
    if (fd < 0 || ::isatty(fd) == 1) {
        return {};
    }
    const Expected<FileText> read = read_fd_bounded(fd, "standard input", MAX_PAYLOAD_BYTES);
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

// The session's own perch: the first perch, by name, that is ready and whose descriptor
// names the session. Broken descriptors are reported and skipped.
std::optional<Perch> find_session_perch(const std::string& home, const std::string& session_id,
                                        Diagnostics& diagnostics) {
    const std::string root = join_path(home, PERCH_ROOT);
    const auto names = list_directory(root);
    if (!names) {
        return std::nullopt;
    }
    for (const std::string& name : names.value()) {
        const std::string dir = join_path(root, name);
        if (!is_directory(dir) || !exists(join_path(dir, "ready"))) {
            continue;
        }
        const Expected<FileText> info =
            read_file_bounded(join_path(dir, "info.json"), MAX_DESCRIPTOR_BYTES);
        if (!info || info.value().truncated) {
            diagnostics.report(
                "perch " + quoted(name) + ": " +
                (info ? std::string("info.json is too large") : info.error().message) +
                "; skipped");
            continue;
        }
        auto descriptor = parse_descriptor(info.value().content);
        if (!descriptor) {
            diagnostics.report("perch " + quoted(name) +
                               ": info.json is not a JSON object; skipped");
            continue;
        }
        if (descriptor->session_id == session_id) {
            return Perch{name, dir, std::move(*descriptor)};
        }
    }
    return std::nullopt;
}

std::optional<Perch> session_perch(const std::string& home, const HookPayload& payload,
                                   Diagnostics& diagnostics) {
    if (!payload.session_id) {
        return std::nullopt;
    }
    return find_session_perch(home, *payload.session_id, diagnostics);
}

std::vector<ChangelogEntry> read_changelog(const Settings& settings, const SemVer& installed,
                                           Diagnostics& diagnostics) {
    if (!settings.plugin_root) {
        diagnostics.report("REZUZI_PLUGIN_ROOT is not set; announcing without the changelog");
        return {};
    }
    const std::string path = join_path(*settings.plugin_root, "CHANGELOG.md");
    const Expected<FileText> read = read_file_bounded(path, MAX_CHANGELOG_BYTES);
    if (!read) {
        diagnostics.report("cannot read the changelog: " + read.error().message +
                           "; announcing without it");
        return {};
    }
    if (read.value().truncated) {
        // Entries run newest first, so the head of the file holds the ones that count.
        diagnostics.report("changelog \"" + path + "\" is larger than " +
                           std::to_string(MAX_CHANGELOG_BYTES) + " bytes; reading only its start");
    }
    std::vector<ChangelogEntry> entries = parse_changelog(read.value().content);
    if (std::none_of(entries.begin(), entries.end(), [&](const ChangelogEntry& entry) {
            return std::is_eq(compare_precedence(entry.version, installed));
        })) {
        diagnostics.report("changelog \"" + path + "\" has no entry for " + installed.text +
                           "; the step count may be short");
    }
    return entries;
}

bool write_sentinel(const std::string& home, const std::string& text, Diagnostics& diagnostics,
                    Durability durability = Durability::Durable) {
    if (auto written = write_file_atomic(home, SENTINEL_FILE, text, durability); !written) {
        diagnostics.report("cannot write the last-seen version: " + written.error().message);
        return false;
    }
    return true;
}

// The least the echo commune of a live session needs here: it marks the live perch's
// psyche companion as done.
void start_echo_commune(const std::string& home, const Perch& perch, Diagnostics& diagnostics) {
    if (perch.descriptor.mode != "live") {
        return;
    }
    const std::string companion = join_path(join_path(home, PERCH_ROOT), perch.name + "-psyche");
    if (!is_directory(companion)) {
        return;
    }
    if (auto touched = touch_file(join_path(companion, ECHO_COMMUNE_MARKER)); !touched) {
        diagnostics.report("echo commune: " + touched.error().message);
    }
}

// A token that tells this announcement from every earlier one in the same spool, the
// same versions' included (upgrade, roll back, upgrade again).
std::string announcement_token() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return fmt::format("{:x}{:08x}", std::chrono::nanoseconds(now).count(),
                       static_cast<unsigned>(::getpid()));
}

std::string spool_path(const std::string& home, std::string_view perch) {
    return join_path(join_path(join_path(home, PERCH_ROOT), perch), SPOOL_FILE);
}

// Queues the announcement of `installed` in the perch's spool, then advances the
// sentinel. Exactly once across the two files: the sentinel names the announcement
// (its token and perch) before the spool commits it, and the spool records the token
// with the message, so a run that dies between the commit and the sentinel's rename
// is recognised on the next turn instead of queued again.
HookOutcome queue_announcement(const Settings& settings, const SentinelRecord& recorded,
                               const SemVer& installed, const Perch& perch, Deadline deadline,
                               Diagnostics& diagnostics) {
    const auto report_failure = [&](const Error& failure) {
        diagnostics.report("cannot queue the version-change message: " + failure.message +
                           (failure.kind == ErrorKind::Busy ? "; the spool is busy" : "") +
                           "; will retry on the next run");
        return HookOutcome::QueueFailed;
    };
    const std::vector<ChangelogEntry> entries = read_changelog(settings, installed, diagnostics);
    const std::string body = render_version_change({
        .old_version = recorded.version.text,
        .new_version = installed.text,
        .step_count = step_count(entries, recorded.version, installed),
        .old_date = release_date(entries, recorded.version),
        .new_date = release_date(entries, installed),
    });
    auto begun = SpoolTransaction::begin(join_path(perch.dir, SPOOL_FILE), deadline);
    if (!begun) {
        return report_failure(begun.error());
    }
    SpoolTransaction& transaction = begun.value();
    const PendingAnnouncement pending{installed.text, announcement_token(), perch.name};
    if (!write_sentinel(settings.home, render_sentinel(recorded.version, pending), diagnostics)) {
        return HookOutcome::QueueFailed;  // nothing may be queued that the sentinel cannot name
    }
    if (auto appended = transaction.append(VERSION_CHANGE_SENDER, body, pending.token); !appended) {
        return report_failure(appended.error());
    }
    if (auto committed = transaction.commit(); !committed) {
        return report_failure(committed.error());
    }
    // The message is committed and synced, so this write need not wait for the disk.
    // Should it fail, or be lost with the power, the sentinel reads as the pending record
    // (the next run finds the token in the spool and only advances) or as no version (a
    // first install, which records the installed version): never twice, never lost.
    write_sentinel(settings.home, render_sentinel(installed), diagnostics, Durability::Unsynced);
    return HookOutcome::Queued;
}

// Whether an earlier run already queued the announcement the sentinel names. A busy
// spool fails as Busy and leaves the answer to a later turn; a spool that cannot be read
// otherwise cannot deliver either, so the announcement counts as not queued.
Expected<bool> already_queued(const std::string& home, const PendingAnnouncement& pending,
                              Deadline deadline, Diagnostics& diagnostics) {
    Expected<bool> held =
        spool_holds_announcement(spool_path(home, pending.perch), pending.token, deadline);
    if (!held) {
        const Error& failure = held.error();
        if (failure.kind == ErrorKind::Busy) {
            diagnostics.report("cannot tell whether the version change is queued: " +
                               failure.message + "; will retry on the next run");
            return held;
        }
        // A spool that cannot be read any more cannot deliver: announce again.
        diagnostics.report("cannot tell whether the version change is queued: " + failure.message +
                           "; queuing it again");
        return false;
    }
    return held;
}

// Whether the sentinel already names `installed`. Read without the lock: the sentinel is
// only ever replaced whole, by a rename, so any read sees one complete version.
bool sentinel_is_current(const std::string& home, const SemVer& installed) {
    const Expected<FileText> read =
        read_file_bounded(join_path(home, SENTINEL_FILE), MAX_SENTINEL_BYTES);
    if (!read || read.value().truncated) {
        return false;
    }
    const std::optional<SemVer> recorded = parse_sentinel(read.value().content);
    return recorded && std::is_eq(compare_precedence(*recorded, installed));
}

// Everything that happens under the sentinel lock: from reading the sentinel to
// rewriting it.
HookOutcome announce_under_lock(const Settings& settings, const SemVer& installed,
                                const HookPayload& payload, Deadline deadline,
                                Diagnostics& diagnostics) {
    const Expected<FileText> read =
        read_file_bounded(join_path(settings.home, SENTINEL_FILE), MAX_SENTINEL_BYTES);
    const bool missing = !read && read.error().kind == ErrorKind::NotFound;
    // Only a missing file, or content that names no version, is a first install; a file
    // that cannot be read now may name a version whose change is due.
    if (!read && !missing) {
        diagnostics.report("cannot read the last-seen version: " + read.error().message +
                           "; left as it is");
        return HookOutcome::SentinelUnreadable;
    }
    if (read && read.value().truncated) {
        diagnostics.report("the last-seen version file is larger than " +
                           std::to_string(MAX_SENTINEL_BYTES) + " bytes; left as it is");
        return HookOutcome::SentinelUnreadable;
    }
    const std::optional<SentinelRecord> recorded =
        missing ? std::nullopt : parse_sentinel_record(read.value().content);
    if (!recorded) {
        if (!missing) {
            // The content is never shown: it is outside input of unknown origin.
            diagnostics.report(first_install_note(installed.text));
        }
        write_sentinel(settings.home, render_sentinel(installed), diagnostics);
        return HookOutcome::FirstInstall;
    }
    if (std::is_eq(compare_precedence(recorded->version, installed))) {
        return HookOutcome::UpToDate;
    }
    std::optional<Perch> perch = session_perch(settings.home, payload, diagnostics);
    if (!perch) {
        // The sentinel stays, so the change is announced once a perch exists.
        return HookOutcome::NoPerch;
    }
    if (recorded->pending && recorded->pending->version == installed.text) {
        const auto queued =
            already_queued(settings.home, *recorded->pending, deadline, diagnostics);
        if (!queued) {
            return HookOutcome::QueueFailed;
        }
        if (queued.value()) {
            write_sentinel(settings.home, render_sentinel(installed), diagnostics);
            return HookOutcome::AlreadyQueued;
        }
    }
    return queue_announcement(settings, *recorded, installed, *perch, deadline, diagnostics);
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
    if (settings.echo_commune) {
        return HookOutcome::EchoCommuneGuard;
    }
    const HookPayload payload = read_payload(payload_fd, diagnostics);
    if (payload.stop_hook_active) {
        return HookOutcome::StopHookActive;
    }
    const std::optional<SemVer> installed = parse_semver(settings.installed_version);
    if (!installed) {
        diagnostics.report("installed version " + quoted(settings.installed_version) +
                           " is not a valid semver version; nothing done");
        return HookOutcome::BadInstalledVersion;
    }
    if (installed->text.size() > MAX_RECORDED_VERSION) {
        diagnostics.report("installed version is longer than " +
                           std::to_string(MAX_RECORDED_VERSION) + " bytes; nothing done");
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
        // Concurrent hooks serialise here, so one change is announced exactly once.
        auto lock = ExclusiveLock::acquire(join_path(settings.home, LOCK_FILE), deadline);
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

    if (echo_commune_may_start(outcome)) {
        if (const auto perch = session_perch(settings.home, payload, diagnostics)) {
            start_echo_commune(settings.home, *perch, diagnostics);
        }
    }
    return outcome;
}

}  // namespace vesk
