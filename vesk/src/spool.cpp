#include "spool.hpp"

#include <sqlite3.h>

#include <memory>

namespace vesk {
namespace {

// How long a write waits for another writer before it gives up.
constexpr int BUSY_TIMEOUT_MS = 5000;

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

std::string failure(sqlite3* db, std::string_view step, const std::string& path) {
    std::string out(step);
    out += " \"" + path + "\": ";
    out += db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    return out;
}

// Runs SQL with no parameters and no result rows.
bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rolls back an open transaction unless it was committed.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!committed_) {
            exec(db_, "ROLLBACK");
        }
    }
    bool commit() {
        committed_ = exec(db_, "COMMIT");
        return committed_;
    }

  private:
    sqlite3* db_;
    bool committed_ = false;
};

}  // namespace

std::optional<std::string> queue_message(const std::string& spool_path, std::string_view from_id,
                                         std::string_view body) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(spool_path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const Db db(raw);
    if (opened != SQLITE_OK) {
        return failure(db.get(), "open spool", spool_path);
    }
    sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS);
    // WAL lets readers of the spool go on while the hook writes.
    if (!exec(db.get(), "PRAGMA journal_mode=WAL")) {
        return failure(db.get(), "set WAL journal on spool", spool_path);
    }
    // IMMEDIATE takes the write lock up front, so a busy spool waits here, not mid-way.
    if (!exec(db.get(), "BEGIN IMMEDIATE")) {
        return failure(db.get(), "begin transaction on spool", spool_path);
    }
    Transaction transaction(db.get());
    if (!exec(db.get(),
              "CREATE TABLE IF NOT EXISTS messages ("
              "id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body TEXT NOT NULL)")) {
        return failure(db.get(), "create table messages in spool", spool_path);
    }
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "INSERT INTO messages (from_id, body) VALUES (?1, ?2)", -1,
                           &raw_stmt, nullptr) != SQLITE_OK) {
        return failure(db.get(), "prepare insert into spool", spool_path);
    }
    const Stmt insert(raw_stmt);
    if (sqlite3_bind_text(insert.get(), 1, from_id.data(), static_cast<int>(from_id.size()),
                          SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_text(insert.get(), 2, body.data(), static_cast<int>(body.size()),
                          SQLITE_STATIC) != SQLITE_OK) {
        return failure(db.get(), "bind message for spool", spool_path);
    }
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        return failure(db.get(), "insert into spool", spool_path);
    }
    if (!transaction.commit()) {
        return failure(db.get(), "commit to spool", spool_path);
    }
    return std::nullopt;
}

}  // namespace vesk
