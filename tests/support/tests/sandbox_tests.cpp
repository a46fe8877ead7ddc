/*
 * Checks the temporary directories that tests work in, from creation to removal by release, by
 * interrupt or by a sweep for leftovers, and then the writers that fill them with fixture files.
 * Removal tests share one shape: the path is copied out of an inner block, the block's end
 * destroys the sandbox, and the checks follow. Tests that capture stderr nest the sandbox inside
 * the capture, so that the text of its release is caught, and they run alone. Tests that create
 * sandboxes or change environment variables hold support::ENV_LOCK throughout; the two that only
 * compare strings in memory take no lock.
 */
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "harness/environment.hpp"
#include "harness/test.hpp"
#include "interrupt_cleanups.hpp"
#include "support/env_lock.hpp"
#include "support/files.hpp"
#include "support/owner_record.hpp"
#include "support/perch_descriptor.hpp"
#include "support/runner.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string read_back(const fs::path& path) {
    return harness::expect(support::read_file(path));
}

// std::cerr into a string for as long as it lives.
class StderrCapture {
  public:
    StderrCapture() : previous_(std::cerr.rdbuf(text_.rdbuf())) {}
    // Runs before text_ is destroyed, so std::cerr never points at a buffer that is gone.
    ~StderrCapture() { std::cerr.rdbuf(previous_); }
    // A copy would hold the same previous buffer and put it back a second time, possibly in the
    // middle of a later capture.
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const { return text_.str(); }

  private:
    // Must stay declared before previous_: members are built in declaration order, and the
    // initializer of previous_ already hands this stream's buffer to std::cerr.
    std::ostringstream text_;
    std::streambuf* previous_;
};

// File descriptor 2 itself into a file for as long as it lives: what reaches stderr past
// the capture of the test's output.
class StderrFdCapture {
  public:
    // The duplicate keeps the real stderr open, because dup2 closes whatever descriptor 2 referred
    // to. The temporary file needs no cleanup by name: the system deletes it when it is closed.
    StderrFdCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        // Without a saved copy the redirection could not be undone, so descriptor 2 is left alone
        // unless both steps worked.
        if (file_ != nullptr && saved_ >= 0) {
            ::dup2(::fileno(file_), STDERR_FILENO);
        }
    }
    // Descriptor 2 goes back to the saved stderr first, which drops its hold on the file; fclose
    // then closes the last one and the file disappears.
    ~StderrFdCapture() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    StderrFdCapture(const StderrFdCapture&) = delete;
    StderrFdCapture& operator=(const StderrFdCapture&) = delete;
    std::string text() const {
        std::string all;
        char buffer[4096];
        // Descriptor 2 and file_ share one file offset after dup2, so a plain read or a seek would
        // move the place where the next stderr write lands. pread keeps its own position instead.
        // With 5000 bytes captured it gets 4096, then 904, then 0, which ends the loop; a read
        // error ends it too, with the text collected so far.
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(::fileno(file_), buffer, sizeof buffer, at);
            if (got <= 0) {
                return all;
            }
            all.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
    }

  private:
    std::FILE* file_;
    int saved_;
};

// Compares ASCII ranges directly, so the answer depends neither on the locale nor on whether char
// is signed.
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Two sandboxes are alive at once, so that their names can be compared while both are taken.
QOR_TEST(sandbox_is_a_private_empty_directory_deleted_on_release, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    fs::path first_path;
    {
        const auto first = support::Sandbox::create();
        const auto second = support::Sandbox::create();
        first_path = first.path();
        QOR_CHECK_NE(first.path().native(), second.path().native());
        QOR_CHECK_EQ(first.path().parent_path().native(), support::system_temp_dir().native());
        const std::string name = first.path().filename().native();
        // The name is ".tmp" plus six letters or digits, 10 characters in all. The length is
        // tested first, which keeps begin() + 4 in range, and the offset skips the prefix, whose
        // dot is_name_char would refuse.
        QOR_CHECK_MSG(name.size() == 10 && name.starts_with(".tmp") &&
                          std::all_of(name.begin() + 4, name.end(), is_name_char),
                      "unexpected sandbox name {}", name);
        QOR_CHECK(fs::is_directory(first.path()));
        QOR_CHECK(fs::is_empty(first.path()));
        // An exact comparison with mode 0700: a single extra bit for group or others, such as
        // 0750, fails it.
        QOR_CHECK_MSG(fs::status(first.path()).permissions() == fs::perms::owner_all,
                      "sandbox is not private");
        // A tree with content goes as a whole.
        support::make_perch(first.path(), "test-vesk");
        support::write_changelog(first.path());
    }
    QOR_CHECK_MSG(!fs::exists(first_path), "sandbox left behind: {}", first_path.native());
}

QOR_TEST(sandbox_release_removes_links_not_what_they_point_to, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto outside = support::Sandbox::create();
    support::write_fixture_file(outside.path() / "keep", "precious");
    fs::path inner_path;
    {
        const auto inner = support::Sandbox::create();
        inner_path = inner.path();
        // One link to a folder and one to a file, since a recursive removal could go wrong on
        // either: following dir-link would empty the outside sandbox, and following file-link
        // would delete "keep" itself.
        fs::create_symlink(outside.path(), inner.path() / "dir-link");
        fs::create_symlink(outside.path() / "keep", inner.path() / "file-link");
    }
    QOR_CHECK(!fs::exists(inner_path));
    QOR_CHECK_EQ(read_back(outside.path() / "keep"), "precious");
}

// Alone: it replaces std::cerr's buffer, which every test running beside it writes to.
QOR_TEST(sandbox_of_a_failing_test_is_kept_only_when_asked, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit, .exclusive = true) {
    const std::scoped_lock lock{support::ENV_LOCK};
    struct Case {
        // std::nullopt stands for a variable that is not set, as distinct from one set to the
        // empty string.
        std::optional<std::string> keep;
        bool failing;
        bool kept;
    };
    // Of these values only "1" keeps a sandbox, and only when the test fails: unset, "0" and empty
    // all let it go, and so does "1" with a test that passes.
    const Case cases[] = {
        {std::nullopt, true, false}, {"0", true, false}, {"", true, false},
        {"1", false, false},         {"1", true, true},
    };
    for (const auto& [keep, failing, kept] : cases) {
        const harness::ScopedEnv var({{"QOR_KEEP_SANDBOX", keep}});
        fs::path path;
        std::string note;
        {
            // Declared outside the try block, so it is still in place when the sandbox is
            // released, and the note is read only after that.
            const StderrCapture captured;
            try {
                const auto sandbox = support::Sandbox::create();
                path = sandbox.path();
                if (failing) {
                    // Unwinding from this throw destroys the sandbox while an exception is in
                    // flight, as in a test that fails. The path was copied before it because the
                    // sandbox does not outlive the try block.
                    throw std::runtime_error("the test fails");
                }
            } catch (const std::runtime_error&) {
            }
            note = captured.text();
        }
        const auto label =
            fmt::format("QOR_KEEP_SANDBOX={}, failing={}", harness::debug_form(keep), failing);
        QOR_CHECK_EQ(fs::exists(path), kept, "{}", label);
        // The note has to match the outcome in both directions: a kept sandbox is named on
        // std::cerr, and the path of a removed one does not appear there.
        QOR_CHECK_EQ(note.find(path.native()) != std::string::npos, kept, "{}: {}", label, note);
        // Clears away the sandbox that was kept on purpose. For the other rows the path is gone
        // already, which remove_all does not treat as an error.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

// An interrupted run removes a sandbox that its test still holds; the release that
// follows has nothing left to do and says nothing.
// Alone: it replaces std::cerr's buffer, which every test running beside it writes to.
QOR_TEST(an_interrupt_removes_a_live_sandbox, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit, .exclusive = true) {
    const std::scoped_lock lock{support::ENV_LOCK};
    fs::path path;
    std::string said;
    {
        const StderrCapture captured;
        {
            const auto sandbox = support::Sandbox::create();
            path = sandbox.path();
            support::make_perch(path, "test-vesk");
            // Called while the sandbox object is still alive, so the directory goes first and the
            // object's own release comes second, at the end of this block.
            support::testing::run_interrupt_cleanups();
            QOR_CHECK_MSG(!fs::exists(path), "an interrupt left the sandbox {}", path.native());
            fs::create_directory(path);  // a release that removed again would take this
        }
        said = captured.text();
    }
    QOR_CHECK_MSG(fs::exists(path), "the sandbox was removed twice");
    // The sandbox has given up this path, so the folder made above is the test's to delete.
    fs::remove(path);
    QOR_CHECK_EQ(said, "");
}

// A sandbox whose tool left folders without access (mode 000 holding more, or only
// unreadable) is removed all the same; one that still cannot be removed (its own folder is
// read-only here) is named on stderr itself, never only in the output of a test that passes.
// Alone: it points descriptor 2, which every test running beside it writes to, at a file.
QOR_TEST(sandbox_release_opens_up_the_tree_and_names_what_it_cannot_remove,
         .module = "sandbox::tests", .kind = harness::TestKind::Unit, .exclusive = true) {
    // Root is not held back by permission bits, so the locked folders below would prove nothing.
    // The test runs again as another user and this process leaves the work to that run.
    if (::geteuid() == 0) {
        // The string is the module and the test name joined by "::"; renaming either one means
        // changing it here as well.
        support::testing::rerun_as_unprivileged_user(
            "sandbox::tests::sandbox_release_opens_up_the_tree_and_names_what_it_cannot_remove");
        return;
    }
    const std::scoped_lock lock{support::ENV_LOCK};
    fs::path locked_path;
    std::string said;
    {
        const StderrFdCapture captured;
        {
            const auto sandbox = support::Sandbox::create();
            locked_path = sandbox.path();
            const auto locked = sandbox.path() / "veskery" / "locked";
            fs::create_directories(locked / "deeper");
            fs::create_directories(sandbox.path() / "unlistable");
            support::write_fixture_file(locked / "deeper" / "file", "x");
            support::write_fixture_file(locked / "file", "x");
            support::write_fixture_file(sandbox.path() / "unlistable" / "file", "x");
            // The files are written before access is taken away, and the inner folder is closed
            // before the outer: once "locked" has mode 000, "deeper" can no longer be reached
            // through it.
            fs::permissions(locked / "deeper", fs::perms::none);
            fs::permissions(locked, fs::perms::none);
            // Only some of the owner's bits missing: it cannot be listed all the same.
            fs::permissions(sandbox.path() / "unlistable",
                            fs::perms::owner_write | fs::perms::owner_exec);
        }
        said = captured.text();
    }
    QOR_CHECK_MSG(!fs::exists(locked_path), "a sandbox with a mode-000 folder was left: {}",
                  locked_path.native());
    // Opening up the tree succeeded, so the release has nothing to report, not even on the
    // descriptor itself.
    QOR_CHECK_EQ(said, "");

    // Created before TMPDIR changes, so it does not lie inside itself. Locals are destroyed in
    // reverse order, and this test relies on it: write access returns first, then the TMPDIR
    // override ends, and only then is the parent removed, together with the sandbox pinned inside
    // it.
    const auto parent = support::Sandbox::create();
    const harness::ScopedEnv tmpdir({{"TMPDIR", parent.path().native()}});
    // Write access to the parent comes back however the checks below end.
    const auto writable_again = std::unique_ptr<const fs::path, void (*)(const fs::path*)>(
        &parent.path(), [](const fs::path* dir) {
            // The deleter frees nothing, as the pointer only borrows the parent's path. It uses
            // the error_code overload because an exception leaving a unique_ptr's destructor would
            // end the program.
            std::error_code ignored;
            fs::permissions(*dir, fs::perms::owner_all, ignored);
        });
    fs::path pinned_path;
    {
        const StderrFdCapture captured;
        {
            const auto sandbox = support::Sandbox::create();
            pinned_path = sandbox.path();
            // Deleting an entry needs write access to the folder that holds it, so with read and
            // execute alone the sandbox can be found but not removed. This comes after the
            // creation, which needs that same access.
            fs::permissions(parent.path(), fs::perms::owner_read | fs::perms::owner_exec);
        }
        said = captured.text();
    }
    QOR_CHECK_MSG(fs::exists(pinned_path), "a sandbox in a read-only folder was removed");
    QOR_CHECK_MSG(said.starts_with("warning: a sandbox was left behind: ") &&
                      said.find(harness::quoted(pinned_path.native())) != std::string::npos,
                  "the sandbox left behind is not named: {}", said);
}

// The leftovers of ended runs go; a run's own sandboxes, sandboxes without a record
// (kept on purpose) and files of other names stay.
QOR_TEST(leftover_sandboxes_of_ended_runs_are_removed, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto temp = support::Sandbox::create();
    const auto dir = [&](std::string_view name) { return temp.path() / name; };
    // An ended run's: its record is held by no one, and a folder in it has no access.
    fs::create_directories(dir(".tmpENDED1") / "veskery" / "locked");
    // The sweep has to open up a closed folder just as a release does, or .tmpENDED1 would come
    // back with an error.
    fs::permissions(dir(".tmpENDED1") / "veskery" / "locked", fs::perms::none);
    support::write_fixture_file(dir(".tmpENDED1.qor-owner"), "1\n");
    // A record whose sandbox is gone already.
    support::write_fixture_file(dir(".tmpENDED2.qor-owner"), "1\n");
    // A live run's: its record is held.
    auto live =
        harness::expect(support::create_unique_dir(temp.path(), [] { return ".tmpLIVE01"s; }));
    // Kept on purpose, and not a sandbox's record.
    fs::create_directory(dir(".tmpKEPT01"));
    support::write_fixture_file(dir("other.qor-owner"), "");

    // Each result pairs a sandbox's path with an optional error; an empty error means that it was
    // removed.
    const auto removals = support::remove_leftover_sandboxes(temp.path());
    std::vector<std::string> removed;
    for (const auto& [sandbox, error] : removals) {
        QOR_CHECK_MSG(!error, "{}: {}", sandbox.native(), error ? error->debug() : "");
        removed.push_back(sandbox.filename().native());
    }
    // Sorted, here and for the listing below, because directory iteration has no set order.
    std::sort(removed.begin(), removed.end());
    // .tmpENDED2 is reported although only its record was there to remove.
    QOR_CHECK_EQ(removed, (std::vector<std::string>{".tmpENDED1", ".tmpENDED2"}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
        left.push_back(entry.path().filename().native());
    }
    std::sort(left.begin(), left.end());
    QOR_CHECK_EQ(left, (std::vector<std::string>{".tmpKEPT01", ".tmpLIVE01", ".tmpLIVE01.qor-owner",
                                                 "other.qor-owner"}));
    // The record of a live sandbox is held: claiming its name again fails.
    QOR_CHECK_EQ(support::OwnerRecord::claim(dir(".tmpLIVE01")).error().kind,
                 harness::ErrorKind::AlreadyExists);
    // Held until here so that the sweep and the second claim both met a live record. This removes
    // the record alone; the directory goes with the enclosing sandbox.
    harness::expect(live.record.remove());
    QOR_CHECK(!fs::exists(dir(".tmpLIVE01.qor-owner")));
}

QOR_TEST(system_temp_dir_follows_tmpdir, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    struct Case {
        std::optional<std::string> tmpdir;
        fs::path expected;
    };
    // Unset and empty both fall back to /tmp, an absolute path is taken as it is, and a relative
    // one is completed with the current directory.
    const Case cases[] = {
        {std::nullopt, "/tmp"},
        {""s, "/tmp"},
        {"/var/scratch"s, "/var/scratch"},
        {"rel/scratch"s, fs::current_path() / "rel/scratch"},
    };
    for (const auto& [tmpdir, expected] : cases) {
        const harness::ScopedEnv var({{"TMPDIR", tmpdir}});
        QOR_CHECK_EQ(support::system_temp_dir().native(), expected.native(), "TMPDIR {}",
                     harness::debug_form(tmpdir));
    }
}

QOR_TEST(create_unique_dir_retries_taken_names_then_gives_up, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto temp = support::Sandbox::create();
    fs::create_directory(temp.path() / ".tmpTAKEN0");
    // A name is taken by its directory, or by the record of a sandbox being made there.
    support::write_fixture_file(temp.path() / ".tmpTAKEN1.qor-owner", "");

    int calls = 0;
    auto created = support::create_unique_dir(temp.path(), [&] {
        ++calls;
        // Calls 1 and 2 offer a name whose directory exists, calls 3 and 4 a name that only has a
        // record, and call 5 a free one. A refused name has to lead to a new call, which gives the
        // count of 5 below.
        return calls <= 2 ? ".tmpTAKEN0"s : calls <= 4 ? ".tmpTAKEN1"s : ".tmpFRESH1"s;
    });
    QOR_CHECK(created.ok());
    QOR_CHECK_EQ(created.value().path.native(), (temp.path() / ".tmpFRESH1").native());
    QOR_CHECK_EQ(calls, 5);
    // A name refused because of its record must not leave a directory behind, and one refused
    // because of its directory must not leave a record.
    QOR_CHECK(!fs::exists(temp.path() / ".tmpTAKEN1"));
    QOR_CHECK_MSG(!fs::exists(temp.path() / ".tmpTAKEN0.qor-owner"),
                  "a record of a name not taken");
    QOR_CHECK(fs::is_regular_file(temp.path() / ".tmpFRESH1.qor-owner"));
    harness::expect(created.value().record.remove());

    calls = 0;
    // The generator never offers a free name, so the only way out is the limit of 65536 tries,
    // reported as AlreadyExists with the folder's name.
    const auto exhausted = support::create_unique_dir(temp.path(), [&] {
        ++calls;
        return ".tmpTAKEN0"s;
    });
    QOR_CHECK(!exhausted.ok());
    QOR_CHECK_EQ(calls, 65536);
    QOR_CHECK_EQ(exhausted.error().kind, harness::ErrorKind::AlreadyExists);
    QOR_CHECK_EQ(exhausted.error().message, fmt::format("too many temporary files exist in {}",
                                                        harness::quoted(temp.path().native())));
}

QOR_TEST(create_unique_dir_stops_at_other_errors, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto temp = support::Sandbox::create();
    int calls = 0;
    // A missing parent folder fails for any name, so another try could not help: the first ENOENT
    // ends the search after a single call.
    const auto created = support::create_unique_dir(temp.path() / "missing", [&] {
        ++calls;
        return ".tmpABCDEF"s;
    });
    QOR_CHECK(!created.ok());
    QOR_CHECK_EQ(created.error().os_code, ENOENT);
    QOR_CHECK_EQ(calls, 1);
}

QOR_TEST(changelog_fixtures_have_their_exact_form, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string_view text;
        std::size_t size;
        std::size_t lines;
        std::vector<std::string_view> headings;
    };
    const Case cases[] = {
        {support::CHANGELOG_FIXTURE,
         312,
         25,
         {"## [1.10.10] - 2026-05-16", "## [1.10.9] - 2026-05-15", "## [1.10.8] - 2026-05-14",
          "## [1.10.7] - 2026-05-13", "## [1.10.6] - 2026-05-12", "## [1.10.5] - 2026-05-11"}},
        {support::SHORT_CHANGELOG_FIXTURE, 59, 5, {"## [1.10.9] - 2026-05-15"}},
    };
    for (const auto& [text, size, lines, headings] : cases) {
        // Exact sizes and line counts make any edit to a fixture show up here, so a deliberate
        // change has to update this table too.
        QOR_CHECK_EQ(text.size(), size);
        QOR_CHECK(text.find('\r') == std::string_view::npos);
        QOR_CHECK(text.ends_with("\n"));
        QOR_CHECK_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), lines);
        QOR_CHECK(text.starts_with("# Changelog\n\n"));
        std::size_t from = 0;
        for (const auto heading : headings) {
            // Each search starts at the previous match, so a heading that stands earlier than its
            // predecessor is not found. The pattern opens with a newline to tie the heading to the
            // start of a line, and closes with the blank line and bullet that must follow. In the
            // short fixture the match is at offset 12, the second newline after "# Changelog".
            from = text.find(fmt::format("\n{}\n\n- ", heading), from);
            QOR_CHECK_MSG(from != std::string_view::npos, "heading {} missing or out of order",
                          heading);
        }
    }
}

QOR_TEST(fixture_writers_write_exact_bytes, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    const auto& home = sandbox.path();
    const auto sentinel = home / "last-seen-version.json";

    support::write_changelog(home);
    QOR_CHECK_EQ(read_back(home / "CHANGELOG.md"), support::CHANGELOG_FIXTURE);

    // The longer version goes first: its file has 21 bytes and the next one 20, so a writer that
    // did not truncate would leave a stray closing brace at the end.
    support::write_sentinel(home, "1.10.10");
    QOR_CHECK_EQ(read_back(sentinel), R"({"version":"1.10.10"})");
    support::write_sentinel(home, "1.10.9");  // shorter: the file is truncated
    QOR_CHECK_EQ(read_back(sentinel), R"({"version":"1.10.9"})");
    support::write_sentinel(home, R"x($(echo "x"))x");  // inserted as it is
    // The inner quotes are not escaped, so this text is not valid JSON, and the test pins exactly
    // that. The x delimiter is needed because the text contains a parenthesis followed by a quote,
    // which would end a plain raw string.
    QOR_CHECK_EQ(read_back(sentinel), R"x({"version":"$(echo "x")"})x");

    for (const std::string_view raw :
         {R"x({"version":"$(echo pwned)"})x", "not-json-at-all-just-garbage"}) {
        // The text goes in without the version wrapper that write_sentinel adds, so even content
        // that is not JSON must come back byte for byte.
        support::write_raw_sentinel(home, raw);
        QOR_CHECK_EQ(read_back(sentinel), raw);
    }
}

QOR_TEST(perch_writers_lay_marker_and_descriptor, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    using Writer = void (*)(const fs::path&, std::string_view, std::source_location);
    struct Case {
        Writer writer;
        std::string_view name;
        std::string_view mode, session_id, state;
    };
    // The three writers differ only in the mode, session id and state that they put into the
    // descriptor; the layout on disk is the same.
    const Case cases[] = {
        {support::make_perch, "test-vesk", "listen", "test-session", "listener"},
        {support::make_live_perch, "test-live", "live", "test-session-live", "live"},
        {support::make_psyche_perch, "test-live-psyche", "psyche", "test-session-psyche", "psyche"},
    };
    const auto pid = ::getpid();
    for (const auto& [writer, name, mode, session_id, state] : cases) {
        const auto sandbox = support::Sandbox::create();
        const auto dir = sandbox.path() / "veskery" / name;
        // Doubled braces are fmt's escape for a literal one. Both pid fields hold the id of the
        // process running the test.
        const auto expected = fmt::format(
            R"({{"vesk_id":"{}","started":"2026-05-17 00:00:00 PDT","pid":{},"parent_pid":{},)"
            R"("mode":"{}","session_id":"{}","state":"{}","project_history":[]}})",
            name, pid, pid, mode, session_id, state);
        // Once into a missing veskery/, once over an existing perch with stale files.
        for (int round = 0; round < 2; ++round) {
            // Default arguments do not apply through a function pointer, so the location that
            // direct calls to make_perch leave out is passed explicitly.
            writer(sandbox.path(), name, std::source_location::current());
            QOR_CHECK_EQ(read_back(dir / "ready"), "", "{} round {}", name, round);
            QOR_CHECK_EQ(read_back(dir / "info.json"), expected, "{} round {}", name, round);
            support::write_fixture_file(dir / "ready", "stale");
            // Prepares the second round: 400 bytes are more than the descriptor needs, so a writer
            // that overwrote without truncating would leave a tail of x behind.
            support::write_fixture_file(dir / "info.json", std::string(400, 'x'));
        }
    }
}

QOR_TEST(perch_descriptor_escapes_strings_as_json_requires, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    // The values stand for mode, session id and state, in that order, and each needs a different
    // escape: a quote, a backslash and a control character.
    const support::PerchRole role{"m\"", "s\\", "\x1f"};
    const auto descriptor = harness::expect(
        support::perch_descriptor("q\b\f\n\r\t\x01\x7f \xC3\xA9/\xE2\x80\xA8", role, 7));
    // The middle piece is an ordinary literal so that its \x sequences become real bytes; in the
    // raw pieces around it the backslashes are part of the expected text.
    QOR_CHECK_EQ(descriptor,
                 R"({"vesk_id":"q\b\f\n\r\t\u0001)"
                 "\x7f \xC3\xA9/\xE2\x80\xA8"
                 R"(","started":"2026-05-17 00:00:00 PDT","pid":7,"parent_pid":7,)"
                 R"("mode":"m\"","session_id":"s\\","state":"\u001f","project_history":[]})");
    // The byte 0xFF cannot occur in UTF-8, so no valid descriptor exists and the result is an
    // error rather than altered text.
    QOR_CHECK(!support::perch_descriptor("bad\xFF", role, 7).ok());
}

QOR_TEST(fixture_writer_failure_names_the_path, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    // Only a path: nothing creates it, and the last check of the test depends on that.
    const auto gone = sandbox.path() / "gone";
    // A missing folder, and a sandbox root that is gone (as after an interrupt's cleanup):
    // the writers fail, and never make the root again.
    struct Case {
        std::string_view what;
        std::function<void()> write;
        // The path that the message must contain. For the perch it is the veskery folder, the
        // first thing to be made below the root, which shows that the writer did not try to make
        // the root itself.
        fs::path named;
    };
    const Case cases[] = {
        {"file", [&] { support::write_fixture_file(sandbox.path() / "missing" / "file", "x"); },
         sandbox.path() / "missing" / "file"},
        {"perch", [&] { support::make_perch(gone, "p"); }, gone / "veskery"},
    };
    for (const auto& [what, write, named] : cases) {
        try {
            write();
            harness::fail(fmt::format("{}: writing into a missing directory succeeded", what));
        } catch (const harness::Failure& failure) {
            // Both parts are required: the path says which write failed, and the system's text for
            // ENOENT says why.
            QOR_CHECK_MSG(
                failure.message().find(harness::quoted(named.native())) != std::string::npos &&
                    failure.message().find("No such file or directory") != std::string::npos,
                "{}: message does not name the path and the error: {}", what, failure.message());
        }
    }
    QOR_CHECK_MSG(!fs::exists(gone), "a gone sandbox root was made again");
}

}  // namespace
