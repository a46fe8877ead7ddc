#include "spool.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "directories.hpp"
#include "spool_vfs.hpp"
#include "unique_fd.hpp"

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

// The longest database path SQLite's unix VFS opens: 512 bytes, of which its journal's
// name ("-journal") needs 8 more than the database's.
constexpr std::size_t MAX_SQLITE_PATH = 512 - 8;

// The files SQLite keeps beside a database; each must be a regular file or absent.
constexpr std::string_view SPOOL_SIDE_FILES[] = {"-wal", "-shm", "-journal"};

// Where SQLite opens the spool of a perch: by its path, or as /proc/self/fd/N/spool.db
// through a descriptor of the perch held meanwhile, when SQLite cannot take the path
// (longer than it takes, as given or once its symbolic links are resolved).
struct SpoolLocation {
    std::string path;  // the spool's own path, for messages
    std::string name;  // the name SQLite opens
    UniqueFd perch;    // the perch, while `name` goes through it
};

SpoolLocation by_path(const std::string& perch_dir) {
    SpoolLocation out;
    out.path = join_path(perch_dir, SPOOL_FILE);
    out.name = out.path;
    return out;
}

Expected<SpoolLocation> by_descriptor(const std::string& perch_dir) {
    SpoolLocation out = by_path(perch_dir);
    out.perch = UniqueFd(::open(perch_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.perch.valid()) {
        return Error::from_errno(errno, "open \"" + perch_dir + "\"");
    }
    out.name = std::string(FD_PATH_PREFIX) + std::to_string(out.perch.get()) + "/" +
               std::string(SPOOL_FILE);
    return out;
}

// A spool file that is there and is no regular file: no reader can ever use the spool
// (and SQLite, opening a FIFO, would wait for a writer).
std::optional<Error> not_regular(const std::string& spool_path) {
    for (const std::string_view suffix :
         {std::string_view(), SPOOL_SIDE_FILES[0], SPOOL_SIDE_FILES[1], SPOOL_SIDE_FILES[2]}) {
        std::string path = spool_path;
        path += suffix;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            std::string message = "open spool \"";
            message += spool_path;
            message += "\": \"";
            message += path;
            message += "\" is not a regular file";
            return Error::of(ErrorKind::Broken, std::move(message));
        }
    }
    return std::nullopt;
}

// The failure of `step` on the spool at `path`, with SQLite's message and, when the
// system failed SQLite, the system's: disk I/O error (File too large). A spool that is no
// database, is corrupt, or whose files are no files is Broken: no reader can use it.
Error failure(sqlite3* db, std::string_view step, const std::string& path) {
    std::string message(step);
    message += " \"" + path + "\": ";
    message += db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int code = db != nullptr ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
    const bool from_system = code == SQLITE_IOERR || code == SQLITE_CANTOPEN || code == SQLITE_FULL;
    const int os_code = from_system ? sqlite3_system_errno(db) : 0;
    if (os_code != 0) {
        message += std::string(" (") + std::strerror(os_code) + ")";
    }
    ErrorKind kind = ErrorKind::Failed;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        kind = ErrorKind::Busy;
    } else if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT || os_code == EISDIR ||
               os_code == ENOTDIR || os_code == ENXIO || os_code == ELOOP) {
        kind = ErrorKind::Broken;
    }
    return Error{kind, os_code, std::move(message)};
}

// Runs SQL with no parameters and no result rows.
bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite's busy handler: another connection holds a lock; retry until the deadline.
int wait_until_deadline(void* deadline, int tries) {
    return pause_before_retry(*static_cast<const Deadline*>(deadline), tries) ? 1 : 0;
}

// An open spool: the connection, and where it was opened (declared first, so that the
// connection closes first). Its deadline lives here, where SQLite's busy handler finds it.
struct Connection {
    SpoolLocation location;
    Deadline deadline;
    Db db;
};

// Opens the spool at `location`; `code` receives SQLite's result.
Expected<Db> open_at(const SpoolLocation& location, int flags, const Deadline* deadline,
                     int& code) {
    const char* vfs = spool_vfs();
    if (vfs == nullptr) {
        code = SQLITE_ERROR;
        return Error::of(ErrorKind::Failed,
                         "open spool \"" + location.path + "\": SQLite has no unix VFS");
    }
    sqlite3* raw = nullptr;
    code = sqlite3_open_v2(location.name.c_str(), &raw, flags, vfs);
    Db db(raw);
    if (code != SQLITE_OK) {
        return failure(db.get(), "open spool", location.path);
    }
    // The commit is synced already; a checkpoint at close would only sync the WAL and the
    // database once more on the hook's time. Readers and later writers checkpoint.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_handler(db.get(), wait_until_deadline,
                         const_cast<Deadline*>(deadline));  // NOLINT: SQLite's C callback
    return db;
}

// Opens the spool in `perch_dir` with `flags`, waiting for other connections until
// `deadline`: by its path, or through a descriptor of the perch when SQLite cannot take
// the path (it says so only by failing to open it, so any failure to open is tried once
// more that way).
Expected<std::unique_ptr<Connection>> open_spool(const std::string& perch_dir, int flags,
                                                 Deadline deadline) {
    auto connection = std::make_unique<Connection>(Connection{by_path(perch_dir), deadline, {}});
    if (auto broken = not_regular(connection->location.path)) {
        return *broken;
    }
    int code = SQLITE_CANTOPEN;
    if (connection->location.path.size() <= MAX_SQLITE_PATH) {
        auto opened = open_at(connection->location, flags, &connection->deadline, code);
        if (opened) {
            connection->db = std::move(opened).value();
            return connection;
        }
        if ((code & 0xff) != SQLITE_CANTOPEN) {
            return opened.error();
        }
    }
    auto through = by_descriptor(perch_dir);
    if (!through) {
        return through.error();
    }
    connection->location = std::move(through).value();
    auto opened = open_at(connection->location, flags, &connection->deadline, code);
    if (!opened) {
        return opened.error();
    }
    connection->db = std::move(opened).value();
    return connection;
}

// Puts the spool into WAL mode, waiting until the deadline for a connection that holds
// it. SQLite's busy handler does not cover the switch from a rollback journal: it upgrades
// a read transaction, and gives up at once while another connection writes.
Expected<void> use_wal(sqlite3* db, const std::string& path, Deadline deadline) {
    for (int tries = 0;; ++tries) {
        if (exec(db, "PRAGMA journal_mode=WAL")) {
            return {};
        }
        const int code = sqlite3_errcode(db) & 0xff;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
            !pause_before_retry(deadline, tries)) {
            return failure(db, "set WAL journal on spool", path);
        }
    }
}

Expected<Stmt> prepare(sqlite3* db, const char* sql, std::string_view step,
                       const std::string& path) {
    sqlite3_stmt* raw_stmt = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw_stmt, nullptr);
    Stmt stmt(raw_stmt);
    if (prepared != SQLITE_OK) {
        return failure(db, step, path);
    }
    return stmt;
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
    auto stmt = prepare(db, sql, "prepare insert into spool", path);
    if (!stmt) {
        return stmt.error();
    }
    if (auto bound = bind_text(stmt.value().get(), 1, first, db, path); !bound) {
        return bound;
    }
    if (second) {
        if (auto bound = bind_text(stmt.value().get(), 2, *second, db, path); !bound) {
            return bound;
        }
    }
    if (sqlite3_step(stmt.value().get()) != SQLITE_DONE) {
        return failure(db, "insert into spool", path);
    }
    return {};
}

constexpr const char* FIND_ANNOUNCEMENT = "SELECT 1 FROM vesk_announcements WHERE token = ?1";
constexpr std::string_view LOOK_UP = "look up an announcement in spool";

// Whether the row `token` is in vesk_announcements, which must exist.
Expected<bool> find_announcement(sqlite3* db, const std::string& path, std::string_view token) {
    auto stmt = prepare(db, FIND_ANNOUNCEMENT, LOOK_UP, path);
    if (!stmt) {
        return stmt.error();
    }
    if (auto bound = bind_text(stmt.value().get(), 1, token, db, path); !bound) {
        return bound.error();
    }
    const int stepped = sqlite3_step(stmt.value().get());
    if (stepped == SQLITE_ROW) {
        return true;
    }
    if (stepped == SQLITE_DONE) {
        return false;
    }
    return failure(db, LOOK_UP, path);
}

}  // namespace

struct SpoolTransaction::State {
    std::unique_ptr<Connection> connection;
    bool open = false;  // a transaction is begun and neither committed nor rolled back
};

SpoolTransaction::SpoolTransaction(std::unique_ptr<State> state) : state_(std::move(state)) {}
SpoolTransaction::SpoolTransaction(SpoolTransaction&&) noexcept = default;
SpoolTransaction& SpoolTransaction::operator=(SpoolTransaction&&) noexcept = default;

SpoolTransaction::~SpoolTransaction() {
    if (state_ && state_->open) {
        exec(state_->connection->db.get(), "ROLLBACK");
    }
}

Expected<SpoolTransaction> SpoolTransaction::begin(const std::string& perch_dir,
                                                   Deadline deadline) {
    auto opened = open_spool(perch_dir, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, deadline);
    if (!opened) {
        return opened.error();
    }
    auto state = std::make_unique<State>(State{std::move(opened).value(), false});
    const std::string& path = state->connection->location.path;
    sqlite3* db = state->connection->db.get();
    // WAL lets readers of the spool go on while the hook writes.
    if (auto wal = use_wal(db, path, deadline); !wal) {
        return wal.error();
    }
    // FULL syncs the WAL at every commit: the sentinel's last write relies on the commit
    // being durable. No checkpoint on the hook's time: with a long log it would copy all of
    // it into the database, and the readers who let it grow checkpoint it.
    if (!exec(db, "PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=0")) {
        return failure(db, "set synchronous commits on spool", path);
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
    sqlite3* db = state_->connection->db.get();
    const std::string& path = state_->connection->location.path;
    if (auto inserted =
            insert(db, path, "INSERT INTO messages (from_id, body) VALUES (?1, ?2)", from_id, body);
        !inserted) {
        return inserted;
    }
    return insert(db, path, "INSERT INTO vesk_announcements (token) VALUES (?1)", token,
                  std::nullopt);
}

Expected<void> SpoolTransaction::commit() {
    sqlite3* db = state_->connection->db.get();
    if (!exec(db, "COMMIT")) {
        return failure(db, "commit to spool", state_->connection->location.path);
    }
    state_->open = false;
    return {};
}

Expected<bool> spool_holds_announcement(const std::string& perch_dir, std::string_view token,
                                        Deadline deadline) {
    const std::string path = join_path(perch_dir, SPOOL_FILE);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return false;  // no spool: nothing was committed there
        }
        return Error::from_errno(errno, "look up an announcement in spool \"" + path + "\"");
    }
    if (!S_ISREG(st.st_mode)) {
        return Error::of(ErrorKind::Broken, "open spool \"" + path + "\": not a regular file");
    }
    if (st.st_size == 0) {
        return false;  // nothing was ever written (SQLite drops a log beside an empty file)
    }
    // Read-write without create: a read-only connection cannot always open a WAL spool.
    auto opened = open_spool(perch_dir, SQLITE_OPEN_READWRITE, deadline);
    if (!opened) {
        return opened.error();
    }
    sqlite3* db = opened.value()->db.get();
    // A spool that never held an announcement has no such table: a successful read of
    // the schema that finds none. Any other failure is no answer.
    auto table = prepare(
        db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'vesk_announcements'",
        LOOK_UP, path);
    if (!table) {
        return table.error();
    }
    const int stepped = sqlite3_step(table.value().get());
    if (stepped == SQLITE_DONE) {
        return false;
    }
    if (stepped != SQLITE_ROW) {
        return failure(db, LOOK_UP, path);
    }
    return find_announcement(db, path, token);
}

}  // namespace vesk
