#pragma once
// The per-test sandbox and the fixture writers that lay the tool's files in it.
// Every writer fails the test at once on any error.

#include <filesystem>
#include <mutex>
#include <optional>
#include <source_location>
#include <string_view>

#include "harness/interrupt.hpp"
#include "support/owner_record.hpp"

namespace support {

// A private temporary directory (".tmp" + 6 random letters or digits under the
// system temporary directory), deleted with its contents on release (remove_tree: a
// folder the tool left without access is opened up first). Whatever a command run for it
// (VeskCommand::sandbox) leaves running is ended before the tree is removed, and the tree
// is removed only once it has gone. A tree that cannot be removed, or that a process
// still runs in, is named on stderr itself, also when the test passes. With
// QOR_KEEP_SANDBOX set (to anything but "0") when it is created, a sandbox released while
// its test fails is kept, and its path is written to the test's stderr.
//
// From before its directory exists, an interrupted run removes it; a record beside it
// (owner_record.hpp) names it while it lives, so that a run killed outright leaves a
// sandbox that the next run (or scripts/clean-sandboxes) finds and removes. The first
// sandbox of a program in a temporary directory removes such leftovers there and says so
// on stderr.
class Sandbox {
  public:
    [[nodiscard]] static Sandbox create(
        std::source_location where = std::source_location::current());
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    Sandbox(Sandbox&&) = delete;
    Sandbox& operator=(Sandbox&&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    Sandbox(bool keep_if_failed, std::source_location where);
    // How the sandbox ends: released by its test, or by the cleanup of an interrupted
    // run, which leaves the processes it kills to the end of the process.
    enum class Ending { Released, Interrupted };
    // Ends what runs in it and removes the tree, unless that was done already: the
    // release and an interrupt's cleanup may both come, on different threads.
    void end(Ending how);

    bool keep_if_failed_;
    // A release with more exceptions in flight than at creation is a failing test's.
    int exceptions_at_creation_;
    std::mutex mutex_;  // over the members below, from creation to the end
    std::filesystem::path path_;
    std::optional<OwnerRecord> record_;
    bool ended_ = false;
    // Last, so it is unregistered first: its cleanup uses the members above.
    std::optional<harness::InterruptCleanup> on_interrupt_;
};

// Six versions, 1.10.10 down to 1.10.5 (312 bytes).
extern const std::string_view CHANGELOG_FIXTURE;
// Only 1.10.9 (59 bytes).
extern const std::string_view SHORT_CHANGELOG_FIXTURE;

// Writes `bytes` to `path`, creating or truncating it.
void write_fixture_file(const std::filesystem::path& path, std::string_view bytes,
                        std::source_location where = std::source_location::current());
// <home>/CHANGELOG.md = CHANGELOG_FIXTURE.
void write_changelog(const std::filesystem::path& home,
                     std::source_location where = std::source_location::current());
// <home>/last-seen-version.json = {"version":"<version>"} (inserted unescaped).
void write_sentinel(const std::filesystem::path& home, std::string_view version,
                    std::source_location where = std::source_location::current());
// <home>/last-seen-version.json = text, byte for byte.
void write_raw_sentinel(const std::filesystem::path& home, std::string_view text,
                        std::source_location where = std::source_location::current());

// <home>/veskery/<name>/ with an empty `ready` and the descriptor info.json.
void make_perch(const std::filesystem::path& home, std::string_view name,
                std::source_location where = std::source_location::current());
void make_live_perch(const std::filesystem::path& home, std::string_view name,
                     std::source_location where = std::source_location::current());
void make_psyche_perch(const std::filesystem::path& home, std::string_view name,
                       std::source_location where = std::source_location::current());

}  // namespace support
