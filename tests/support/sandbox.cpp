#include "support/sandbox.hpp"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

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

harness::Expected<void> make_directories(const std::filesystem::path& dir) {
    harness::stop_if_interrupted();  // never remake a sandbox that the interrupt removed
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        return harness::Error::from_errno(
            error.value(), fmt::format("create directory {}", harness::quoted(dir.native())));
    }
    return {};
}

void write_perch(const std::filesystem::path& home, std::string_view name, const PerchRole& role,
                 std::source_location where) {
    const auto dir = home / "veskery" / name;
    harness::expect(make_directories(dir), where);
    harness::expect(write_file(dir / "ready", ""), where);
    // The test program's own id in both members: the tool only checks that it is alive.
    const auto pid = static_cast<unsigned long>(::getpid());
    const auto descriptor = harness::expect(perch_descriptor(name, role, pid), where);
    harness::expect(write_file(dir / "info.json", descriptor), where);
}

}  // namespace

Sandbox::Sandbox(std::filesystem::path path, bool keep_if_failed)
    : path_(std::move(path)),
      keep_if_failed_(keep_if_failed),
      exceptions_at_creation_(std::uncaught_exceptions()) {
    on_interrupt_.emplace([this] { remove_once(); });
}

Sandbox Sandbox::create(std::source_location where) {
    const auto keep = env::read("QOR_KEEP_SANDBOX");
    return Sandbox(harness::expect(create_unique_dir(system_temp_dir(), random_temp_name), where),
                   keep && !keep->empty() && *keep != "0");
}

Sandbox::~Sandbox() {
    if (keep_if_failed_ && std::uncaught_exceptions() > exceptions_at_creation_) {
        on_interrupt_.reset();  // kept as asked, also if the run is interrupted now
        std::cerr << fmt::format(
            "note: kept the sandbox of this failed test (QOR_KEEP_SANDBOX): {}\n", path_.native());
        return;
    }
    remove_once();
}

void Sandbox::remove_once() {
    const std::scoped_lock lock(removal_);
    if (std::exchange(removed_, true)) {
        return;
    }
    // A link inside the tree is removed, never what it points to. A sandbox left
    // behind never fails the test, but it is not left without a word.
    if (auto removed = remove_tree(path_); !removed) {
        std::cerr << fmt::format("warning: a sandbox was left behind: {}\n",
                                 removed.error().debug());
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
