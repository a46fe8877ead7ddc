#include "support/sandbox.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "containment.hpp"
#include "fixtures/changelogs.hpp"
#include "harness/check.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/perch_descriptor.hpp"
#include "support/temp_dir.hpp"

namespace support {

const std::string_view CHANGELOG_FIXTURE = fixtures::CHANGELOG;
const std::string_view SHORT_CHANGELOG_FIXTURE = fixtures::SHORT_CHANGELOG;

namespace {

constexpr std::string_view SENTINEL_FILE = "last-seen-version.json";

// Creates the folders of `below` under `home`, one at a time; one that exists is kept.
// `home` itself is never made: after an interrupt's cleanup has removed the sandbox, this
// fails rather than make it again (the check before it and the removal may cross).
harness::Expected<void> make_directories(const std::filesystem::path& home,
                                         const std::filesystem::path& below) {
    harness::stop_if_interrupted();
    auto dir = home;
    for (const auto& part : below) {
        dir /= part;
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            return harness::Error::from_errno(
                errno, fmt::format("create directory {}", harness::quoted(dir.native())));
        }
    }
    return {};
}

void write_perch(const std::filesystem::path& home, std::string_view name, const PerchRole& role,
                 std::source_location where) {
    const auto dir = home / "veskery" / name;
    harness::expect(make_directories(home, std::filesystem::path("veskery") / name), where);
    harness::expect(write_file(dir / "ready", ""), where);
    // The test program's own id in both members: the tool only checks that it is alive.
    const auto pid = static_cast<unsigned long>(::getpid());
    const auto descriptor = harness::expect(perch_descriptor(name, role, pid), where);
    harness::expect(write_file(dir / "info.json", descriptor), where);
}

// "warning: a sandbox was left behind: "<path>": processes 12, 34 still run in it".
std::string still_running_warning(const std::filesystem::path& path,
                                  const std::vector<pid_t>& running) {
    return fmt::format("warning: a sandbox was left behind: {}: processes {} still run in it\n",
                       harness::quoted(path.native()), fmt::join(running, ", "));
}

// Once per temporary directory in a program: the sandboxes of runs that ended without
// removing them go, and stderr names each.
void remove_leftovers_once(const std::filesystem::path& temp_dir) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> done;
    const std::scoped_lock lock(mutex);
    if (!done.insert(temp_dir).second) {
        return;
    }
    for (const auto& [sandbox, error] : remove_leftover_sandboxes(temp_dir)) {
        write_to_stderr(
            error
                ? fmt::format("warning: a sandbox left by an ended run could not be removed: {}\n",
                              error->debug())
                : fmt::format("note: removed the sandbox left by an ended run: {}\n",
                              harness::quoted(sandbox.native())));
    }
}

// Once per temporary directory: its file system cannot lock the records, so a run killed
// outright leaves its sandboxes there for the user to find.
void note_unrecorded_once(const std::filesystem::path& temp_dir) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> noted;
    const std::scoped_lock lock(mutex);
    if (noted.insert(temp_dir).second) {
        write_to_stderr(fmt::format(
            "note: the file system of {} cannot lock files: a run killed outright leaves its "
            "sandboxes there without a record, and nothing removes them\n",
            harness::quoted(temp_dir.native())));
    }
}

}  // namespace

Sandbox::Sandbox(bool keep_if_failed, std::source_location where)
    : keep_if_failed_(keep_if_failed), exceptions_at_creation_(std::uncaught_exceptions()) {
    // Registered before anything exists: an interrupt from here on finds what has been
    // made, or keeps it from being made.
    on_interrupt_.emplace([this] { end(Ending::Interrupted); });
    const std::scoped_lock lock(mutex_);
    if (ended_) {
        harness::stop_if_interrupted();
        harness::fail("the run was interrupted before the sandbox was made", where);
    }
    auto made = harness::expect(create_unique_dir(system_temp_dir(), random_temp_name), where);
    path_ = std::move(made.path);
    record_.emplace(std::move(made.record));
    containment::open_sandbox(path_);
    if (!record_->held()) {
        note_unrecorded_once(path_.parent_path());
    }
}

Sandbox Sandbox::create(std::source_location where) {
    remove_leftovers_once(system_temp_dir());
    const auto keep = env::read("QOR_KEEP_SANDBOX");
    return Sandbox(keep && !keep->empty() && *keep != "0", where);
}

Sandbox::~Sandbox() {
    if (keep_if_failed_ && std::uncaught_exceptions() > exceptions_at_creation_) {
        on_interrupt_.reset();  // kept as asked, also if the run is interrupted now
        const std::scoped_lock lock(mutex_);
        ended_ = true;
        const auto running = containment::close_sandbox(path_, containment::Reaping::Reap);
        if (!running.empty()) {
            write_to_stderr(still_running_warning(path_, running));
        }
        static_cast<void>(record_->remove());  // not a leftover: nobody removes it for you
        std::cerr << fmt::format(
            "note: kept the sandbox of this failed test (QOR_KEEP_SANDBOX): {}\n",
            harness::quoted(path_.native()));
        return;
    }
    end(Ending::Released);
}

void Sandbox::end(Ending how) {
    const std::scoped_lock lock(mutex_);
    if (std::exchange(ended_, true) || path_.empty()) {
        return;
    }
    const auto running = containment::close_sandbox(
        path_, how == Ending::Released ? containment::Reaping::Reap : containment::Reaping::Leave);
    // Removed only once nothing runs in it; otherwise its record, dropped with this
    // object, names it to the next run.
    if (!running.empty()) {
        write_to_stderr(still_running_warning(path_, running));
        return;
    }
    // A link inside the tree is removed, never what it points to. A sandbox left behind
    // never fails the test, but it is not left without a word.
    if (auto removed = remove_tree(path_); !removed) {
        write_to_stderr(
            fmt::format("warning: a sandbox was left behind: {}\n", removed.error().debug()));
        return;
    }
    if (auto removed = record_->remove(); !removed) {
        write_to_stderr(
            fmt::format("warning: the record of a removed sandbox was left behind: {}\n",
                        removed.error().debug()));
    }
}

void write_fixture_file(const std::filesystem::path& path, std::string_view bytes,
                        std::source_location where) {
    harness::stop_if_interrupted();
    harness::expect(write_file(path, bytes), where);
}

void write_changelog(const std::filesystem::path& home, std::source_location where) {
    write_fixture_file(home / "CHANGELOG.md", CHANGELOG_FIXTURE, where);
}

void write_sentinel(const std::filesystem::path& home, std::string_view version,
                    std::source_location where) {
    write_fixture_file(home / SENTINEL_FILE, fmt::format(R"({{"version":"{}"}})", version), where);
}

void write_raw_sentinel(const std::filesystem::path& home, std::string_view text,
                        std::source_location where) {
    write_fixture_file(home / SENTINEL_FILE, text, where);
}

void make_perch(const std::filesystem::path& home, std::string_view name,
                std::source_location where) {
    write_perch(home, name, {"listen", "test-session", "listener"}, where);
}

void make_live_perch(const std::filesystem::path& home, std::string_view name,
                     std::source_location where) {
    write_perch(home, name, {"live", "test-session-live", "live"}, where);
}

void make_psyche_perch(const std::filesystem::path& home, std::string_view name,
                       std::source_location where) {
    write_perch(home, name, {"psyche", "test-session-psyche", "psyche"}, where);
}

}  // namespace support
