#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harness/test.hpp"
#include "support/env_lock.hpp"
#include "support/files.hpp"
#include "support/probes.hpp"
#include "support/sandbox.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

// A writer connection of the kind the tool keeps, running `sql` at once.
Db open_writer(const fs::path& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db db(raw);
    QOR_CHECK_EQ(opened, SQLITE_OK, "open {}", path.native());
    char* error = nullptr;
    const int done = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error == nullptr ? "" : error;
    sqlite3_free(error);
    QOR_CHECK_EQ(done, SQLITE_OK, "{}: {}", sql, message);
    return db;
}

const std::string TABLE = "CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT, body);";

// The spool of perch "p" in `home`, and its path.
fs::path spool_path(const fs::path& home) {
    return home / "veskery" / "p" / "spool.db";
}

fs::path make_spool(const fs::path& home, const std::string& sql) {
    auto path = spool_path(home);
    fs::create_directories(path.parent_path());
    open_writer(path, sql);
    return path;
}

// What a probe found, in a form a table can hold: "absent", the value's debug form,
// or "unreadable <Kind>".
template <class T>
std::string outcome(const support::Observed<T>& observed) {
    if (const auto* error = observed.unreadable()) {
        return fmt::format("unreadable {}", harness::to_string(error->kind));
    }
    return observed.has_value() ? harness::debug_form(*observed) : "absent";
}

// Nothing there, something there, or a place that cannot be looked at: a folder that
// cannot be searched or listed is unreadable, never empty. As any user but root.
QOR_TEST(path_and_folder_probes_tell_unreadable_from_absent, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    if (::geteuid() == 0) {
        support::testing::rerun_as_unprivileged_user(
            "probes::tests::path_and_folder_probes_tell_unreadable_from_absent");
        return;
    }
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    const auto& home = sandbox.path();
    const auto veskery = home / "veskery";
    fs::create_directories(veskery / "b-perch");
    fs::create_directories(veskery / "a-perch");
    support::write_fixture_file(veskery / "a-perch" / ".more-done", "");
    support::write_fixture_file(veskery / "file", "");
    fs::create_directory_symlink("a-perch", veskery / "c-link");
    fs::create_symlink("nowhere", veskery / "dangling");
    fs::create_directories(home / "closed" / "perch");
    support::write_fixture_file(home / "closed" / "perch" / ".more-done", "");

    const auto entries = [](const fs::path& path) { return outcome(support::path_entry(path)); };
    QOR_CHECK_EQ(entries(veskery / "a-perch" / ".more-done"),
                 outcome(support::Observed(fs::file_type::regular)));
    QOR_CHECK_EQ(entries(veskery / "dangling"), outcome(support::Observed(fs::file_type::symlink)));
    QOR_CHECK_EQ(entries(veskery / "b-perch" / ".more-done"), "absent");
    QOR_CHECK_EQ(entries(veskery / "file" / ".more-done"), "absent");
    QOR_CHECK_EQ(outcome(support::subdirectories(veskery)),
                 harness::debug_form(std::vector<fs::path>{veskery / "a-perch", veskery / "b-perch",
                                                           veskery / "c-link"}));
    QOR_CHECK_EQ(outcome(support::subdirectories(home / "missing")), "absent");
    QOR_CHECK_EQ(outcome(support::subdirectories(veskery / "file")), "absent");

    fs::permissions(home / "closed", fs::perms::none);
    QOR_CHECK_EQ(entries(home / "closed" / "perch" / ".more-done"), "unreadable PermissionDenied");
    QOR_CHECK_EQ(outcome(support::subdirectories(home / "closed")), "unreadable PermissionDenied");
    // Searchable but not listable: the entries are there to be found, not to be counted.
    fs::permissions(home / "closed", fs::perms::owner_exec);
    QOR_CHECK_EQ(entries(home / "closed" / "perch" / ".more-done"),
                 outcome(support::Observed(fs::file_type::regular)));
    QOR_CHECK_EQ(outcome(support::subdirectories(home / "closed")), "unreadable PermissionDenied");
}

QOR_TEST(read_sentinel_says_absent_text_or_unreadable, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    const auto& home = sandbox.path();
    QOR_CHECK_EQ(outcome(support::read_sentinel(home)), "absent");

    struct Case {
        std::string bytes;
        std::string_view read;
    };
    const Case cases[] = {
        {R"({"version":"1.10.10"})", R"("{\"version\":\"1.10.10\"}")"},
        {"", R"("")"},
        {"not-json-at-all-just-garbage", R"("not-json-at-all-just-garbage")"},
        {" {\"version\":\"1.10.9\"}\n", R"(" {\"version\":\"1.10.9\"}\n")"},
        // Written, but not text: not the same as nothing written.
        {"\xFF{\"version\":\"1.10.9\"}", "unreadable InvalidData"},
    };
    for (const auto& [bytes, read] : cases) {
        support::write_raw_sentinel(home, bytes);
        QOR_CHECK_EQ(outcome(support::read_sentinel(home)), read, "{}", harness::quoted(bytes));
    }
    fs::remove(home / "last-seen-version.json");
    fs::create_directory(home / "last-seen-version.json");
    QOR_CHECK_EQ(outcome(support::read_sentinel(home)), "unreadable IsADirectory");
}

QOR_TEST(spool_probes_read_the_newest_version_change_and_count, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    // Inserted out of id order, with rows of other senders around them.
    const auto path = make_spool(sandbox.path(), TABLE + R"(
        INSERT INTO messages VALUES (3, 'version-change', 'three');
        INSERT INTO messages VALUES (1, 'version-change', 'one');
        INSERT INTO messages VALUES (2, 'version-change', 'two');
        INSERT INTO messages VALUES (4, 'other', 'not a version change');
        INSERT INTO messages VALUES (5, 'Version-Change', 'other case');
        INSERT INTO messages VALUES (0, 'version-changes', 'longer');)");
    const auto before = harness::expect(support::read_file(path));

    QOR_CHECK_EQ(outcome(support::latest_version_change_body(sandbox.path(), "p")), R"("three")");
    QOR_CHECK_EQ(support::version_change_count(sandbox.path(), "p"), 3);
    QOR_CHECK_MSG(harness::expect(support::read_file(path)) == before, "probing changed the spool");

    // A spool without version-change rows holds a count of 0, and no body.
    const auto empty = support::Sandbox::create();
    make_spool(empty.path(), TABLE + "INSERT INTO messages VALUES (1, 'other', 'x');");
    QOR_CHECK_EQ(outcome(support::latest_version_change_body(empty.path(), "p")), "absent");
    QOR_CHECK_EQ(outcome(support::version_change_count(empty.path(), "p")), "0");
}

// Only a TEXT value that is valid UTF-8 is a body; any other value is one that cannot
// be read as a body. The count does not care.
QOR_TEST(newest_body_must_be_valid_text, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    struct Case {
        std::string newest;
        std::string_view body;
    };
    const Case cases[] = {
        {"NULL", "unreadable InvalidData"},
        {"42", "unreadable InvalidData"},
        {"X'6869'", "unreadable InvalidData"},
        {"CAST(X'FF' AS TEXT)", "unreadable InvalidData"},
        {"''", R"("")"},
        {"'caf\xC3\xA9'", "\"caf\xC3\xA9\""},
    };
    for (const auto& [newest, body] : cases) {
        const auto sandbox = support::Sandbox::create();
        make_spool(sandbox.path(),
                   fmt::format("{} INSERT INTO messages VALUES (1, 'version-change', 'older text');"
                               "INSERT INTO messages VALUES (2, 'version-change', {});",
                               TABLE, newest));
        QOR_CHECK_EQ(outcome(support::latest_version_change_body(sandbox.path(), "p")), body, "{}",
                     newest);
        QOR_CHECK_EQ(support::version_change_count(sandbox.path(), "p"), 2, "{}", newest);
    }
}

// Nothing at the spool's path is absent (a count of none); a spool that is there but
// cannot be read or queried is unreadable, never 0. Nothing is created or changed.
QOR_TEST(spool_probes_tell_absent_from_unreadable, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    using Setup = void (*)(const fs::path& spool);
    struct Case {
        std::string_view what;
        Setup setup;
        std::string_view outcome;
    };
    const Case cases[] = {
        {"no perch", [](const fs::path&) {}, "absent"},
        {"perch without spool",
         [](const fs::path& spool) {
             support::make_perch(spool.parent_path().parent_path().parent_path(), "p");
         },
         "absent"},
        {"perch is a file",
         [](const fs::path& spool) {
             fs::create_directories(spool.parent_path().parent_path());
             support::write_fixture_file(spool.parent_path(), "");
         },
         "absent"},
        {"spool is a directory", [](const fs::path& spool) { fs::create_directories(spool); },
         "unreadable Other"},
        {"not a database",
         [](const fs::path& spool) {
             fs::create_directories(spool.parent_path());
             support::write_fixture_file(spool, "this is not a database, just some text\n");
         },
         "unreadable InvalidData"},
        {"no messages table",
         [](const fs::path& spool) {
             fs::create_directories(spool.parent_path());
             open_writer(spool, "CREATE TABLE other (id INTEGER);");
         },
         "unreadable Other"},
        {"no from_id column",
         [](const fs::path& spool) {
             fs::create_directories(spool.parent_path());
             open_writer(spool,
                         "CREATE TABLE messages (id INTEGER, body TEXT);"
                         "INSERT INTO messages VALUES (1, 'x');");
         },
         "unreadable Other"},
    };
    for (const auto& [what, setup, expected] : cases) {
        const auto sandbox = support::Sandbox::create();
        const auto spool = spool_path(sandbox.path());
        setup(spool);
        const bool existed = fs::exists(spool);
        const auto content = fs::is_regular_file(spool) ? support::read_file(spool).value() : "";
        QOR_CHECK_EQ(outcome(support::latest_version_change_body(sandbox.path(), "p")), expected,
                     "{}", what);
        const auto count = support::version_change_count(sandbox.path(), "p");
        QOR_CHECK_EQ(outcome(count), expected, "{}", what);
        QOR_CHECK_EQ(count == 0, expected == "absent", "{}: {}", what, count.debug());
        QOR_CHECK_EQ(fs::exists(spool), existed, "{}: spool created or removed", what);
        if (fs::is_regular_file(spool)) {
            QOR_CHECK_MSG(support::read_file(spool).value() == content, "{}: spool changed", what);
        }
    }
}

// SQLite's own words name what the tool wrote (a schema entry's name): they reach the
// report with the characters that would steer a terminal shown escaped.
QOR_TEST(spool_errors_show_the_tools_names_escaped, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    const std::string name = "\x1b]0;OWNED\x07\x1b[2J\xc2\x9b\xe2\x80\xae";
    make_spool(sandbox.path(), TABLE +
                                   "PRAGMA writable_schema=ON;"
                                   "INSERT INTO sqlite_master VALUES('table', '" +
                                   name + "', '" + name + "', 0, 'CREATE TABLE x(');");
    const auto count = support::version_change_count(sandbox.path(), "p");
    QOR_CHECK_MSG(count.unreadable() != nullptr, "{}", count.debug());
    const auto shown = support::with_reason("spool", count);
    QOR_CHECK_MSG(
        shown.find("malformed database schema (\\x1b]0;OWNED\\x07\\x1b[2J\\x9b\\u202e)") !=
            std::string::npos,
        "the name is not shown escaped: {}", harness::quoted(shown));
    for (const std::string_view control : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"}) {
        QOR_CHECK_MSG(shown.find(control) == std::string::npos, "{} reaches the report: {}",
                      harness::quoted(control), harness::quoted(shown));
    }
}

// A spool that another process keeps locked beyond the busy timeout cannot be read:
// what it holds is unknown, so it is no count of 0. (Waits out the 5 s timeout.)
QOR_TEST(a_spool_locked_beyond_the_busy_timeout_is_unreadable, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    make_spool(sandbox.path(), "PRAGMA journal_mode=WAL;" + TABLE +
                                   "INSERT INTO messages VALUES (1, 'version-change', 'one');");
    auto holder = open_writer(spool_path(sandbox.path()),
                              "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                              "INSERT INTO messages VALUES (2, 'version-change', 'two');");
    const auto count = support::version_change_count(sandbox.path(), "p");
    QOR_CHECK_EQ(outcome(count), "unreadable TimedOut");
    QOR_CHECK(!(count == 0));
    QOR_CHECK_MSG(count.debug().find("database is locked") != std::string::npos &&
                      count.debug().find(harness::quoted(spool_path(sandbox.path()).native())) !=
                          std::string::npos,
                  "the error does not say what and where: {}", count.debug());
}

// The perch folder as file names and their bytes. The -shm file is the log's shared
// index, which every reader writes its read marks into: only its presence counts.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().native();
        files[name] =
            name.ends_with("-shm") ? "" : harness::expect(support::read_file(entry.path()));
    }
    return files;
}

std::string names_of(const std::map<std::string, std::string>& files) {
    std::string names;
    for (const auto& [name, bytes] : files) {
        names += fmt::format("{} ({} bytes) ", name, bytes.size());
    }
    return names;
}

// The tool keeps its spool in write-ahead-log mode. Probes read it in each state it
// can be left in and leave it byte for byte as found: no file created or removed,
// and a log that is still there is never folded into the database.
QOR_TEST(spools_in_wal_mode_are_read_and_left_as_found, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const std::string rows = "PRAGMA journal_mode=WAL;" + TABLE +
                             "INSERT INTO messages VALUES (1, 'version-change', 'first');"
                             "INSERT INTO messages VALUES (2, 'version-change', 'second');";
    enum class Writer { ClosedCleanly, StillConnected, GoneLeavingItsLog };
    for (const auto writer :
         {Writer::ClosedCleanly, Writer::StillConnected, Writer::GoneLeavingItsLog}) {
        const auto sandbox = support::Sandbox::create();
        const auto path = spool_path(sandbox.path());
        fs::create_directories(path.parent_path());
        auto db = open_writer(path, rows);
        if (writer == Writer::GoneLeavingItsLog) {
            // As a writer that ends before its last connection closes leaves it.
            QOR_CHECK_EQ(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
                         SQLITE_OK);
        }
        if (writer != Writer::StillConnected) {
            db.reset();
        }
        const auto before = snapshot(path.parent_path());
        const bool logged = writer != Writer::ClosedCleanly;
        QOR_CHECK_EQ(before.contains("spool.db-wal"), logged, "{}", names_of(before));
        QOR_CHECK(!logged || !before.at("spool.db-wal").empty());

        for (int round = 0; round < 2; ++round) {
            QOR_CHECK_EQ(outcome(support::latest_version_change_body(sandbox.path(), "p")),
                         R"("second")");
            QOR_CHECK_EQ(support::version_change_count(sandbox.path(), "p"), 2);
        }
        const auto after = snapshot(path.parent_path());
        QOR_CHECK_MSG(after == before, "writer {}: the spool changed\nbefore: {}\nafter:  {}",
                      static_cast<int>(writer), names_of(before), names_of(after));
    }
}

}  // namespace
