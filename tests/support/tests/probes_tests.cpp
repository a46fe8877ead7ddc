#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "harness/test.hpp"
#include "suites.hpp"
#include "support/files.hpp"
#include "support/env_lock.hpp"
#include "support/probes.hpp"
#include "support/sandbox.hpp"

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

QOR_TEST(read_sentinel_returns_the_raw_text_or_absent, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    const auto& home = sandbox.path();
    QOR_CHECK_EQ(support::read_sentinel(home), std::optional<std::string>());

    struct Case {
        std::string bytes;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {R"({"version":"1.10.10"})", R"({"version":"1.10.10"})"s},
        {"", ""s},
        {"not-json-at-all-just-garbage", "not-json-at-all-just-garbage"s},
        {" {\"version\":\"1.10.9\"}\n", " {\"version\":\"1.10.9\"}\n"s},
        {"{\"version\":\"\xFF\"}", std::nullopt},
    };
    for (const auto& [bytes, read] : cases) {
        support::write_raw_sentinel(home, bytes);
        QOR_CHECK_EQ(support::read_sentinel(home), read);
    }
    fs::remove(home / "last-seen-version.json");
    fs::create_directory(home / "last-seen-version.json");
    QOR_CHECK_EQ(support::read_sentinel(home), std::optional<std::string>());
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

    QOR_CHECK_EQ(support::latest_version_change_body(sandbox.path(), "p"), std::optional("three"s));
    QOR_CHECK_EQ(support::version_change_count(sandbox.path(), "p"), 3);
    QOR_CHECK_MSG(harness::expect(support::read_file(path)) == before, "probing changed the spool");
}

// Only a TEXT value that is valid UTF-8 is a body; the count does not care.
QOR_TEST(newest_body_must_be_valid_text, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    struct Case {
        std::string newest;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"NULL", std::nullopt},
        {"42", std::nullopt},
        {"X'6869'", std::nullopt},
        {"CAST(X'FF' AS TEXT)", std::nullopt},
        {"''", ""s},
        {"'caf\xC3\xA9'", "caf\xC3\xA9"s},
    };
    for (const auto& [newest, body] : cases) {
        const auto sandbox = support::Sandbox::create();
        make_spool(sandbox.path(),
                   fmt::format("{} INSERT INTO messages VALUES (1, 'version-change', 'older text');"
                               "INSERT INTO messages VALUES (2, 'version-change', {});",
                               TABLE, newest));
        QOR_CHECK_EQ(support::latest_version_change_body(sandbox.path(), "p"), body, "{}", newest);
        QOR_CHECK_EQ(support::version_change_count(sandbox.path(), "p"), 2, "{}", newest);
    }
}

// Whatever cannot be read reads as absent and 0, and nothing is created or changed.
QOR_TEST(unreadable_spools_read_as_absent, .module = "probes::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    using Setup = void (*)(const fs::path& spool);
    struct Case {
        std::string_view what;
        Setup setup;
    };
    const Case cases[] = {
        {"no perch", [](const fs::path&) {}},
        {"perch without spool",
         [](const fs::path& spool) {
             support::make_perch(spool.parent_path().parent_path().parent_path(), "p");
         }},
        {"spool is a directory", [](const fs::path& spool) { fs::create_directories(spool); }},
        {"not a database",
         [](const fs::path& spool) {
             fs::create_directories(spool.parent_path());
             support::write_fixture_file(spool, "this is not a database, just some text\n");
         }},
        {"no messages table",
         [](const fs::path& spool) {
             fs::create_directories(spool.parent_path());
             open_writer(spool, "CREATE TABLE other (id INTEGER);");
         }},
        {"no from_id column",
         [](const fs::path& spool) {
             fs::create_directories(spool.parent_path());
             open_writer(spool,
                         "CREATE TABLE messages (id INTEGER, body TEXT);"
                         "INSERT INTO messages VALUES (1, 'x');");
         }},
    };
    for (const auto& [what, setup] : cases) {
        const auto sandbox = support::Sandbox::create();
        const auto spool = spool_path(sandbox.path());
        setup(spool);
        const bool existed = fs::exists(spool);
        const auto content = fs::is_regular_file(spool) ? support::read_file(spool).value() : "";
        QOR_CHECK_EQ(support::latest_version_change_body(sandbox.path(), "p"),
                     std::optional<std::string>(), "{}", what);
        QOR_CHECK_EQ(support::version_change_count(sandbox.path(), "p"), 0, "{}", what);
        QOR_CHECK_EQ(fs::exists(spool), existed, "{}: spool created or removed", what);
        if (fs::is_regular_file(spool)) {
            QOR_CHECK_MSG(support::read_file(spool).value() == content, "{}: spool changed", what);
        }
    }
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
            QOR_CHECK_EQ(support::latest_version_change_body(sandbox.path(), "p"),
                         std::optional("second"s));
            QOR_CHECK_EQ(support::version_change_count(sandbox.path(), "p"), 2);
        }
        const auto after = snapshot(path.parent_path());
        QOR_CHECK_MSG(after == before, "writer {}: the spool changed\nbefore: {}\nafter:  {}",
                      static_cast<int>(writer), names_of(before), names_of(after));
    }
}

const harness::TestDesc* const TESTS[] = {
    &newest_body_must_be_valid_text_test,
    &read_sentinel_returns_the_raw_text_or_absent_test,
    &spool_probes_read_the_newest_version_change_and_count_test,
    &spools_in_wal_mode_are_read_and_left_as_found_test,
    &unreadable_spools_read_as_absent_test,
};

}  // namespace

harness::Registry support::testing::probes_suite() {
    return TESTS;
}
