#include "spool.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace vesk {
namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// The failure of `step` on the spool at `path`, with SQLite's message.
Error failure(sqlite3* db, std::string_view step, const std::string& path) {
    std::string message(step);
    message += " \"" + path + "\": ";
    message += db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int code = db != nullptr ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
    const bool busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
    return Error::of(busy ? ErrorKind::Busy : ErrorKind::Failed, std::move(message));
}

// Runs SQL with no parameters and no result rows.
bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite's busy handler: another connection holds a lock; retry until the deadline.
int wait_until_deadline(void* deadline, int tries) {
    return pause_before_retry(*static_cast<const Deadline*>(deadline), tries) ? 1 : 0;
}

// Opens `path` with `flags`; waits for other connections until `*deadline`, which
// must outlive the connection.
Expected<Db> open_spool(const std::string& path, int flags, const Deadline* deadline) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Db db(raw);
    if (opened != SQLITE_OK) {
        return failure(db.get(), "open spool", path);
    }
    // The commit is synced already; a checkpoint at close would only sync the WAL and the
    // database once more on the hook's time. Readers and later writers checkpoint.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_handler(db.get(), wait_until_deadline,
                         const_cast<Deadline*>(deadline));  // NOLINT: SQLite's C callback
    return db;
}

Expected<void> bind_text(sqlite3_stmt* stmt, int index, std::string_view text, sqlite3* db,
                         const std::string& path) {
    if (sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) !=
        SQLITE_OK) {
        return failure(db, "bind values for spool", path);
    }
    return {};
}

Expected<void> insert(sqlite3* db, const std::string& path, const char* sql, std::string_view first,
                      std::optional<std::string_view> second) {
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw_stmt, nullptr) != SQLITE_OK) {
        return failure(db, "prepare insert into spool", path);
    }
    const Stmt stmt(raw_stmt);
    if (auto bound = bind_text(stmt.get(), 1, first, db, path); !bound) {
        return bound;
    }
    if (second) {
        if (auto bound = bind_text(stmt.get(), 2, *second, db, path); !bound) {
            return bound;
        }
    }
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
        return failure(db, "insert into spool", path);
    }
    return {};
}

}  // namespace

struct SpoolTransaction::State {
    std::string path;
    Deadline deadline;
    Db db;
    bool open = false;  // a transaction is begun and neither committed nor rolled back
};

SpoolTransaction::SpoolTransaction(std::unique_ptr<State> state) : state_(std::move(state)) {}
SpoolTransaction::SpoolTransaction(SpoolTransaction&&) noexcept = default;
SpoolTransaction& SpoolTransaction::operator=(SpoolTransaction&&) noexcept = default;

SpoolTransaction::~SpoolTransaction() {
    if (state_ && state_->open) {
        exec(state_->db.get(), "ROLLBACK");
    }
}

Expected<SpoolTransaction> SpoolTransaction::begin(const std::string& path, Deadline deadline) {
    auto state = std::make_unique<State>(State{path, deadline, nullptr, false});
    auto opened = open_spool(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &state->deadline);
    if (!opened) {
        return opened.error();
    }
    state->db = std::move(opened).value();
    sqlite3* db = state->db.get();
    // WAL lets readers of the spool go on while the hook writes.
    if (!exec(db, "PRAGMA journal_mode=WAL")) {
        return failure(db, "set WAL journal on spool", path);
    }
    // IMMEDIATE takes the write lock up front, so a busy spool waits here, not mid-way
    // on a snapshot that another writer has since made stale.
    if (!exec(db, "BEGIN IMMEDIATE")) {
        return failure(db, "begin transaction on spool", path);
    }
    state->open = true;
    SpoolTransaction transaction(std::move(state));
    if (!exec(db,
              "CREATE TABLE IF NOT EXISTS messages ("
              "id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body TEXT NOT NULL);"
              "CREATE TABLE IF NOT EXISTS vesk_announcements (token TEXT PRIMARY KEY)")) {
        return failure(db, "create tables in spool", path);
    }
    return transaction;
}

Expected<void> SpoolTransaction::append(std::string_view from_id, std::string_view body,
                                        std::string_view token) {
    sqlite3* db = state_->db.get();
    if (auto inserted =
            insert(db, state_->path, "INSERT INTO messages (from_id, body) VALUES (?1, ?2)",
                   from_id, body);
        !inserted) {
        return inserted;
    }
    return insert(db, state_->path, "INSERT INTO vesk_announcements (token) VALUES (?1)", token,
                  std::nullopt);
}

Expected<void> SpoolTransaction::commit() {
    if (!exec(state_->db.get(), "COMMIT")) {
        return failure(state_->db.get(), "commit to spool", state_->path);
    }
    state_->open = false;
    return {};
}

Expected<bool> spool_holds_announcement(const std::string& path, std::string_view token,
                                        Deadline deadline) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return false;
    }
    // Read-write without create: a read-only connection cannot always open a WAL spool.
    auto opened = open_spool(path, SQLITE_OPEN_READWRITE, &deadline);
    if (!opened) {
        return opened.error();
    }
    sqlite3* db = opened.value().get();
    sqlite3_stmt* raw_stmt = nullptr;
    const int prepared = sqlite3_prepare_v2(db, "SELECT 1 FROM vesk_announcements WHERE token = ?1",
                                            -1, &raw_stmt, nullptr);
    const Stmt stmt(raw_stmt);
    if (prepared != SQLITE_OK) {
        Error failed = failure(db, "look up an announcement in spool", path);
        // A spool that never held an announcement has no such table.
        if (sqlite3_errcode(db) == SQLITE_ERROR &&
            sqlite3_table_column_metadata(db, "main", "vesk_announcements", "token", nullptr,
                                          nullptr, nullptr, nullptr, nullptr) == SQLITE_ERROR) {
            return false;
        }
        return failed;
    }
    if (auto bound = bind_text(stmt.get(), 1, token, db, path); !bound) {
        return bound.error();
    }
    const int stepped = sqlite3_step(stmt.get());
    if (stepped == SQLITE_ROW) {
        return true;
    }
    if (stepped == SQLITE_DONE) {
        return false;
    }
    return failure(db, "look up an announcement in spool", path);
}

}  // namespace vesk
