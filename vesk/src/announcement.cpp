#include "announcement.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "bounded_read.hpp"
#include "changelog.hpp"
#include "directories.hpp"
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
std::string compose_message(const std::vector<ChangelogEntry>& entries, const SemVer& from,
                            const SemVer& to) {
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

std::string perch_dir(const std::string& home, std::string_view perch) {
    return join_path(join_path(home, PERCH_ROOT), perch);
}

// Whether an earlier run committed the announcement the sentinel names as under way: its
// token is in the session's spool (looked up inside `transaction`, the write lock held) or
// in the spool of the perch it was made in, when that is another. Only reads that succeed
// and find no token answer no; a failed look-up is no answer, and the change stays due.
Expected<bool> committed_earlier(const std::string& home, const PendingAnnouncement& pending,
                                 const Perch& perch, SpoolTransaction& transaction,
                                 Deadline deadline) {
    Expected<bool> here = transaction.holds_announcement(pending.token);
    if (!here || here.value() || pending.perch == perch.name) {
        return here;
    }
    return spool_holds_announcement(perch_dir(home, pending.perch), pending.token, deadline);
}

AnnouncementOutcome report_failure(const Error& failure, Diagnostics& diagnostics) {
    diagnostics.report("cannot queue the version-change message: " + failure.message +
                       (failure.kind == ErrorKind::Busy ? "; the spool is busy" : "") +
                       "; will retry on the next run");
    return AnnouncementOutcome::Failed;
}

}  // namespace

AnnouncementOutcome announce_change(const Settings& settings, const SentinelRecord& recorded,
                                    const SemVer& installed, const Perch& perch, Deadline deadline,
                                    Diagnostics& diagnostics) {
    auto begun = SpoolTransaction::begin(perch.dir, deadline);
    if (!begun) {
        return report_failure(begun.error(), diagnostics);
    }
    SpoolTransaction& transaction = begun.value();

    // The change starts at the recorded version, or at the pending one when an earlier
    // run committed its announcement and died before the sentinel said so.
    SemVer from = recorded.version;
    if (recorded.pending) {
        const Expected<bool> committed =
            committed_earlier(settings.home, *recorded.pending, perch, transaction, deadline);
        if (!committed) {
            diagnostics.report("cannot tell whether the version change is queued: " +
                               committed.error().message + "; will retry on the next run");
            return AnnouncementOutcome::Failed;
        }
        if (committed.value()) {
            from = *parse_semver(recorded.pending->version);  // valid, or there is no record
        }
    }
    if (std::is_eq(compare_precedence(from, installed))) {
        // Finished: the earlier run's announcement is the one due.
        record_sentinel(settings.home, render_sentinel(installed), diagnostics);
        return AnnouncementOutcome::AlreadyQueued;
    }

    const std::string body =
        compose_message(read_changelog(settings, installed, diagnostics), from, installed);
    // Exactly once across the two files: the sentinel names this announcement (its token
    // and perch), durably, before the spool commits the message with the token.
    const PendingAnnouncement pending{installed.text, announcement_token(), perch.name};
    if (!record_sentinel(settings.home, render_sentinel(from, pending), diagnostics)) {
        return AnnouncementOutcome::Failed;  // nothing may be queued that the sentinel cannot name
    }
    if (auto appended = transaction.append(VERSION_CHANGE_SENDER, body, pending.token); !appended) {
        return report_failure(appended.error(), diagnostics);
    }
    if (auto committed = transaction.commit(); !committed) {
        return report_failure(committed.error(), diagnostics);
    }
    // The message is committed and synced, so this write need not wait for the disk.
    // Should it fail, or be lost with the power, the sentinel reads as the pending record
    // (the next run finds the token in the spool and only advances) or as no version (a
    // first install, which records the installed version): never twice, never lost.
    record_sentinel(settings.home, render_sentinel(installed), diagnostics, Durability::Unsynced);
    return AnnouncementOutcome::Queued;
}

}  // namespace vesk
