#include "hook_idle.hpp"

#include <unistd.h>

#include <algorithm>
#include <compare>
#include <optional>
#include <variant>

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
    const ReadResult read = read_fd_bounded(fd, "standard input", MAX_PAYLOAD_BYTES);
    if (read.status == ReadStatus::TooLarge) {
        diagnostics.report("hook payload is larger than " + std::to_string(MAX_PAYLOAD_BYTES) +
                           " bytes; treated as empty");
        return {};
    }
    if (read.status != ReadStatus::Ok) {
        diagnostics.report("cannot read the hook payload: " + read.error->describe() +
                           "; treated as empty");
        return {};
    }
    PayloadParse parsed = parse_payload(read.content);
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
    for (const std::string& name : *names) {
        const std::string dir = join_path(root, name);
        if (!is_directory(dir) || !exists(join_path(dir, "ready"))) {
            continue;
        }
        const ReadResult info =
            read_file_bounded(join_path(dir, "info.json"), MAX_DESCRIPTOR_BYTES);
        if (info.status != ReadStatus::Ok) {
            diagnostics.report("perch " + quoted_value(name) + ": " +
                               (info.status == ReadStatus::TooLarge
                                    ? std::string("info.json is too large")
                                    : info.error->describe()) +
                               "; skipped");
            continue;
        }
        auto descriptor = parse_descriptor(info.content);
        if (!descriptor) {
            diagnostics.report("perch " + quoted_value(name) +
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
    const ReadResult read = read_file_bounded(path, MAX_CHANGELOG_BYTES);
    if (read.status == ReadStatus::TooLarge) {
        // Entries run newest first, so the head of the file holds the ones that count.
        diagnostics.report("changelog \"" + path + "\" is larger than " +
                           std::to_string(MAX_CHANGELOG_BYTES) + " bytes; reading only its start");
    } else if (read.status != ReadStatus::Ok) {
        diagnostics.report("cannot read the changelog: " + read.error->describe() +
                           "; announcing without it");
        return {};
    }
    std::vector<ChangelogEntry> entries = parse_changelog(read.content);
    if (std::none_of(entries.begin(), entries.end(), [&](const ChangelogEntry& entry) {
            return std::is_eq(compare_precedence(entry.version, installed));
        })) {
        diagnostics.report("changelog \"" + path + "\" has no entry for " + installed.text +
                           "; the step count may be short");
    }
    return entries;
}

void write_sentinel(const std::string& home, const SemVer& version, Diagnostics& diagnostics) {
    if (auto failure = write_file_atomic(home, SENTINEL_FILE, render_sentinel(version))) {
        diagnostics.report("cannot write the last-seen version: " + failure->describe());
    }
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
    if (auto failure = touch_file(join_path(companion, ECHO_COMMUNE_MARKER))) {
        diagnostics.report("echo commune: " + failure->describe());
    }
}

struct LockedRun {
    HookOutcome outcome;
    bool perch_looked_up = false;  // so that the perches are scanned once per run
    std::optional<Perch> perch;
};

// Everything that happens under the sentinel lock: from reading the sentinel to
// rewriting it.
LockedRun announce_under_lock(const Settings& settings, const SemVer& installed,
                              const HookPayload& payload, Diagnostics& diagnostics) {
    const ReadResult read =
        read_file_bounded(join_path(settings.home, SENTINEL_FILE), MAX_SENTINEL_BYTES);
    const std::optional<SemVer> recorded =
        read.status == ReadStatus::Ok ? parse_sentinel(read.content) : std::nullopt;
    if (!recorded) {
        if (read.status != ReadStatus::Missing) {
            // The content is never shown: it is outside input of unknown origin.
            diagnostics.report("last-seen version is unreadable or not a version; recording " +
                               installed.text + " as a first install");
        }
        write_sentinel(settings.home, installed, diagnostics);
        return {HookOutcome::FirstInstall, false, std::nullopt};
    }
    if (std::is_eq(compare_precedence(*recorded, installed))) {
        return {HookOutcome::UpToDate, false, std::nullopt};
    }
    std::optional<Perch> perch = session_perch(settings.home, payload, diagnostics);
    if (!perch) {
        // The sentinel stays, so the change is announced once a perch exists.
        return {HookOutcome::NoPerch, true, std::nullopt};
    }
    const std::vector<ChangelogEntry> entries = read_changelog(settings, installed, diagnostics);
    const std::string body = render_version_change({
        .old_version = recorded->text,
        .new_version = installed.text,
        .step_count = step_count(entries, *recorded, installed),
        .old_date = release_date(entries, *recorded),
        .new_date = release_date(entries, installed),
    });
    if (auto failure =
            queue_message(join_path(perch->dir, SPOOL_FILE), VERSION_CHANGE_SENDER, body)) {
        diagnostics.report("cannot queue the version-change message: " + *failure +
                           "; will retry on the next run");
        return {HookOutcome::QueueFailed, true, std::move(perch)};
    }
    // Only a committed message advances the sentinel.
    write_sentinel(settings.home, installed, diagnostics);
    return {HookOutcome::Queued, true, std::move(perch)};
}

}  // namespace

HookOutcome run_hook_idle(const Settings& settings, int payload_fd, Diagnostics& diagnostics) {
    if (settings.echo_commune) {
        return HookOutcome::EchoCommuneGuard;
    }
    const HookPayload payload = read_payload(payload_fd, diagnostics);
    if (payload.stop_hook_active) {
        return HookOutcome::StopHookActive;
    }
    const std::optional<SemVer> installed = parse_semver(settings.installed_version);
    if (!installed) {
        diagnostics.report("installed version " + quoted_value(settings.installed_version) +
                           " is not a valid semver version; nothing done");
        return HookOutcome::BadInstalledVersion;
    }
    if (settings.home.empty()) {
        diagnostics.report("no home: neither QOR_HOME nor HOME is set; nothing done");
        return HookOutcome::NoHome;
    }
    if (auto failure = make_directories(settings.home, 0700)) {
        diagnostics.report("cannot create the home: " + failure->describe());
        return HookOutcome::NoHome;
    }

    LockedRun run{HookOutcome::NoHome, false, std::nullopt};
    {
        // Concurrent hooks serialise here, so one change is announced exactly once.
        auto lock = ExclusiveLock::acquire(join_path(settings.home, LOCK_FILE));
        if (const auto* failure = std::get_if<IoError>(&lock)) {
            diagnostics.report("cannot lock the last-seen version: " + failure->describe());
            return HookOutcome::NoHome;
        }
        run = announce_under_lock(settings, *installed, payload, diagnostics);
    }

    // A run that announced the change ends here; the echo commune waits for a quiet turn.
    if (run.outcome == HookOutcome::Queued || run.outcome == HookOutcome::NoPerch) {
        return run.outcome;
    }
    if (!run.perch_looked_up) {
        run.perch = session_perch(settings.home, payload, diagnostics);
    }
    if (run.perch) {
        start_echo_commune(settings.home, *run.perch, diagnostics);
    }
    return run.outcome;
}

}  // namespace vesk
