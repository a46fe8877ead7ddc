#include "spool.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "directories.hpp"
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
constexpr std::string_view FD_PATH_PREFIX = "/proc/self/fd/";
constexpr const char* FD_PATH_VFS = "vesk-fd-path";

// SQLite's unix VFS resolves symbolic links in a database's name, /proc's included, so a
// /proc/self/fd/N/spool.db name would come back as the long path it stands for. This VFS
// is the unix one but for taking such names as they are.
sqlite3_vfs* unix_vfs = nullptr;

int full_pathname_as_given(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    const std::string_view given = name;
    if (!given.starts_with(FD_PATH_PREFIX)) {
        return unix_vfs->xFullPathname(vfs, name, size, out);
    }
    if (given.size() >= static_cast<std::size_t>(size)) {
        return SQLITE_CANTOPEN;
    }
    std::memcpy(out, given.data(), given.size() + 1);
    return SQLITE_OK;
}

bool register_fd_path_vfs() {
    static const bool registered = [] {
        unix_vfs = sqlite3_vfs_find(nullptr);
        if (unix_vfs == nullptr) {
            return false;
        }
        static sqlite3_vfs fd_path_vfs = *unix_vfs;
        fd_path_vfs.zName = FD_PATH_VFS;
        fd_path_vfs.pNext = nullptr;
        fd_path_vfs.xFullPathname = full_pathname_as_given;
        return sqlite3_vfs_register(&fd_path_vfs, 0) == SQLITE_OK;
    }();
    return registered;
}

// Where SQLite opens the spool of a perch: by its path, or, when that is too long for
// SQLite, as /proc/self/fd/N/spool.db through a descriptor of the perch held meanwhile.
struct SpoolLocation {
    std::string path;           // the spool's own path, for messages
    std::string name;           // the name SQLite opens
    const char* vfs = nullptr;  // null: SQLite's default
    UniqueFd perch;             // the perch, while `name` goes through it
};

Expected<SpoolLocation> locate_spool(const std::string& perch_dir) {
    SpoolLocation out;
    out.path = join_path(perch_dir, SPOOL_FILE);
    if (out.path.size() <= MAX_SQLITE_PATH) {
        out.name = out.path;
        return out;
    }
    out.perch = UniqueFd(::open(perch_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.perch.valid()) {
        return Error::from_errno(errno, "open \"" + perch_dir + "\"");
    }
    if (!register_fd_path_vfs()) {
        return Error::of(ErrorKind::Failed,
                         "open spool \"" + out.path + "\": SQLite has no unix VFS to open it by");
    }
    out.name = std::string(FD_PATH_PREFIX) + std::to_string(out.perch.get()) + "/" +
               std::string(SPOOL_FILE);
    out.vfs = FD_PATH_VFS;
    return out;
}

// The failure of `step` on the spool at `path`, with SQLite's message and, when the
// system failed SQLite, the system's: disk I/O error (File too large).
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
    const bool busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
    return Error{busy ? ErrorKind::Busy : ErrorKind::Failed, os_code, std::move(message)};
}

// Runs SQL with no parameters and no result rows.
bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite's busy handler: another connection holds a lock; retry until the deadline.
int wait_until_deadline(void* deadline, int tries) {
    return pause_before_retry(*static_cast<const Deadline*>(deadline), tries) ? 1 : 0;
}

// Opens the spool at `location` with `flags`; waits for other connections until
// `*deadline`, which must outlive the connection, as `location` must.
Expected<Db> open_spool(const SpoolLocation& location, int flags, const Deadline* deadline) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(location.name.c_str(), &raw, flags, location.vfs);
    Db db(raw);
    if (opened != SQLITE_OK) {
        return failure(db.get(), "open spool", location.path);
    }
    // The commit is synced already; a checkpoint at close would only sync the WAL and the
    // database once more on the hook's time. Readers and later writers checkpoint.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_handler(db.get(), wait_until_deadline,
                         const_cast<Deadline*>(deadline));  // NOLINT: SQLite's C callback
    return db;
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
    // Declared before the connection, which must close first.
    SpoolLocation location;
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

Expected<SpoolTransaction> SpoolTransaction::begin(const std::string& perch_dir,
                                                   Deadline deadline) {
    auto location = locate_spool(perch_dir);
    if (!location) {
        return location.error();
    }
    auto state =
        std::make_unique<State>(State{std::move(location).value(), deadline, nullptr, false});
    const std::string& path = state->location.path;
    auto opened =
        open_spool(state->location, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &state->deadline);
    if (!opened) {
        return opened.error();
    }
    state->db = std::move(opened).value();
    sqlite3* db = state->db.get();
    // WAL lets readers of the spool go on while the hook writes. FULL syncs the WAL at
    // every commit: the sentinel's last write relies on the commit being durable.
    if (!exec(db, "PRAGMA journal_mode=WAL")) {
        return failure(db, "set WAL journal on spool", path);
    }
    if (!exec(db, "PRAGMA synchronous=FULL")) {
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

Expected<bool> SpoolTransaction::holds_announcement(std::string_view token) {
    return find_announcement(state_->db.get(), state_->location.path, token);
}

Expected<void> SpoolTransaction::append(std::string_view from_id, std::string_view body,
                                        std::string_view token) {
    sqlite3* db = state_->db.get();
    const std::string& path = state_->location.path;
    if (auto inserted =
            insert(db, path, "INSERT INTO messages (from_id, body) VALUES (?1, ?2)", from_id, body);
        !inserted) {
        return inserted;
    }
    return insert(db, path, "INSERT INTO vesk_announcements (token) VALUES (?1)", token,
                  std::nullopt);
}

Expected<void> SpoolTransaction::commit() {
    if (!exec(state_->db.get(), "COMMIT")) {
        return failure(state_->db.get(), "commit to spool", state_->location.path);
    }
    state_->open = false;
    return {};
}

Expected<bool> spool_holds_announcement(const std::string& perch_dir, std::string_view token,
                                        Deadline deadline) {
    const std::string path = join_path(perch_dir, SPOOL_FILE);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return false;  // no spool (the perch may be gone): nothing was committed there
    }
    auto location = locate_spool(perch_dir);
    if (!location) {
        return location.error();
    }
    // Read-write without create: a read-only connection cannot always open a WAL spool.
    auto opened = open_spool(location.value(), SQLITE_OPEN_READWRITE, &deadline);
    if (!opened) {
        return opened.error();
    }
    sqlite3* db = opened.value().get();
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
