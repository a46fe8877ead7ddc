#include "announcement.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "bounded_read.hpp"
#include "changelog.hpp"
#include "directories.hpp"
#include "message.hpp"
#include "process_budget.hpp"
#include "sentinel_file.hpp"
#include "spool.hpp"

namespace vesk {
namespace {

std::vector<ChangelogEntry> read_changelog(const Settings& settings, const SemVer& installed,
                                           Diagnostics& diagnostics) {
    const Activity activity("reading the changelog");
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

AnnouncementOutcome report_failure(const Error& failure, Diagnostics& diagnostics) {
    diagnostics.report("cannot queue the version-change message: " + failure.message +
                       (failure.kind == ErrorKind::Busy ? "; the spool is busy" : "") +
                       "; will retry on the next run");
    return AnnouncementOutcome::Failed;
}

}  // namespace

PendingResolution resolve_pending(const std::string& home, const PendingAnnouncement& pending,
                                  Deadline deadline) {
    const Activity activity("looking up the announcement under way in its perch's spool");
    // Committed when any place holds the token; unknown when none does and a look-up failed
    // that may succeed later; else not committed: the perch is gone, and its spool with it,
    // or no reader can find the message there.
    std::optional<Error> failed;  // a look-up that may succeed later
    std::optional<Error> broken;  // a spool that no reader can use
    const auto places = find_recorded_perch(home, pending.perch, pending.session);
    if (!places) {
        return {PendingState::Unknown, places.error().message};
    }
    for (const std::string& dir : places.value()) {
        Expected<bool> found = spool_holds_announcement(dir, pending.token, deadline);
        if (!found && found.error().kind == ErrorKind::Broken) {
            // Asked once more: an I/O error in the middle of a read can pass for a spool
            // that is no database. Only a verdict that stands is taken for one.
            found = spool_holds_announcement(dir, pending.token, deadline);
        }
        if (found && found.value()) {
            return {PendingState::Committed, {}};
        }
        if (!found) {
            (found.error().kind == ErrorKind::Broken ? broken : failed) = found.error();
        }
    }
    if (failed) {
        return {PendingState::Unknown, failed->message};
    }
    return {PendingState::NotCommitted, broken ? broken->message : std::string()};
}

AnnouncementOutcome announce_change(const Settings& settings, const SemVer& from,
                                    const SemVer& installed, const Perch& perch, Deadline deadline,
                                    Diagnostics& diagnostics) {
    const Activity activity("queuing the version-change message in the session's spool");
    auto begun = SpoolTransaction::begin(perch.dir, deadline);
    if (!begun) {
        return report_failure(begun.error(), diagnostics);
    }
    SpoolTransaction& transaction = begun.value();
    const std::string body =
        compose_message(read_changelog(settings, installed, diagnostics), from, installed);
    // Exactly once across the two files: the sentinel names this announcement (its token,
    // perch and the perch's session, by which it is found again if renamed), durably,
    // before the spool commits the message with the token.
    const PendingAnnouncement pending{installed.text, announcement_token(), perch.name,
                                      perch.descriptor.session_id.value_or("")};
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
