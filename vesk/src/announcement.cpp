#include "announcement.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "changelog.hpp"
#include "files.hpp"
#include "message.hpp"
#include "sentinel_file.hpp"
#include "spool.hpp"

namespace vesk {
namespace {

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

// The message that announces the change from `from` to `to`.
std::string compose_message(const Settings& settings, const SemVer& from, const SemVer& to,
                            Diagnostics& diagnostics) {
    const std::vector<ChangelogEntry> entries = read_changelog(settings, to, diagnostics);
    return render_version_change({
        .old_version = from.text,
        .new_version = to.text,
        .step_count = step_count(entries, from, to),
        .old_date = release_date(entries, from),
        .new_date = release_date(entries, to),
    });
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

bool write_sentinel(const std::string& home, const std::string& text, Diagnostics& diagnostics,
                    Durability durability = Durability::Durable) {
    if (auto written = write_sentinel_file(home, text, durability); !written) {
        diagnostics.report("cannot write the last-seen version: " + written.error().message);
        return false;
    }
    return true;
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

// Queues `body` in the perch's spool, then advances the sentinel to `installed`. The
// sentinel names the announcement (its token and perch) before the spool commits it, and
// the spool records the token with the message, so a run that dies between the commit
// and the sentinel's rename is recognised on the next turn instead of queued again.
AnnouncementOutcome deliver(const std::string& home, const SemVer& recorded,
                            const SemVer& installed, const Perch& perch, const std::string& body,
                            Deadline deadline, Diagnostics& diagnostics) {
    const auto report_failure = [&](const Error& failure) {
        diagnostics.report("cannot queue the version-change message: " + failure.message +
                           (failure.kind == ErrorKind::Busy ? "; the spool is busy" : "") +
                           "; will retry on the next run");
        return AnnouncementOutcome::Failed;
    };
    auto begun = SpoolTransaction::begin(join_path(perch.dir, SPOOL_FILE), deadline);
    if (!begun) {
        return report_failure(begun.error());
    }
    SpoolTransaction& transaction = begun.value();
    const PendingAnnouncement pending{installed.text, announcement_token(), perch.name};
    if (!write_sentinel(home, render_sentinel(recorded, pending), diagnostics)) {
        return AnnouncementOutcome::Failed;  // nothing may be queued that the sentinel cannot name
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
    write_sentinel(home, render_sentinel(installed), diagnostics, Durability::Unsynced);
    return AnnouncementOutcome::Queued;
}

}  // namespace

AnnouncementOutcome announce_change(const Settings& settings, const SentinelRecord& recorded,
                                    const SemVer& installed, const Perch& perch, Deadline deadline,
                                    Diagnostics& diagnostics) {
    if (recorded.pending && recorded.pending->version == installed.text) {
        const auto queued = already_queued(settings.home, *recorded.pending, deadline, diagnostics);
        if (!queued) {
            return AnnouncementOutcome::Failed;
        }
        if (queued.value()) {
            write_sentinel(settings.home, render_sentinel(installed), diagnostics);
            return AnnouncementOutcome::AlreadyQueued;
        }
    }
    const std::string body = compose_message(settings, recorded.version, installed, diagnostics);
    return deliver(settings.home, recorded.version, installed, perch, body, deadline, diagnostics);
}

}  // namespace vesk
