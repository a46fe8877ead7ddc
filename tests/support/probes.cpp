#include "support/probes.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "support/files.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace support {
namespace {

struct CloseConnection {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

constexpr const char* NEWEST_BODY_QUERY =
    "SELECT body FROM messages WHERE from_id = 'version-change' ORDER BY id DESC LIMIT 1";
constexpr const char* COUNT_QUERY =
    "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'";

// The kind of a failed SQLite call: a spool locked beyond the busy timeout timed out.
harness::ErrorKind kind_of_result(int result) {
    switch (result & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return harness::ErrorKind::TimedOut;
        case SQLITE_NOMEM:
            return harness::ErrorKind::OutOfMemory;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return harness::ErrorKind::InvalidData;
        default:
            return harness::ErrorKind::Other;
    }
}

// "<action> <path>: <SQLite's words> (code N)"; the connection's own message when
// there is one, as it names what was missing ("no such table: messages"). Those words
// quote what the tool wrote (a table's name), so they are shown as tool output is.
harness::Error spool_error(std::string_view action, const std::filesystem::path& path,
                           sqlite3* connection, int result) {
    const char* words = connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(result);
    return harness::Error::of(
        kind_of_result(result),
        fmt::format("{} {}: {} (code {})", action, harness::quoted(path.native()),
                    shown_output(words == nullptr ? "" : words), result));
}

// An open spool and where it lies.
struct Spool {
    std::filesystem::path path;
    Connection connection;
};

// The perch's spool as the tool opens it (read-write, create). The metadata check
// comes first, so nothing is created where no spool is. Read-only would not do: beside
// a spool in WAL mode whose writer has gone, a read-only connection creates -wal and
// -shm and cannot remove them. A read-write one, as the last connection, removes them
// on close after a checkpoint; when a write-ahead log is already there the probe must
// not fold it into the database, so it then closes without a checkpoint.
// Absent when nothing is at the spool's path (or no folder holds it).
Observed<Spool> open_spool(const std::filesystem::path& home, std::string_view perch) {
    std::error_code error;
    const auto path = std::filesystem::absolute(home / "veskery" / perch / "spool.db", error);
    if (error) {
        return harness::Error::from_errno(
            error.value(), fmt::format("absolute path of {}", harness::quoted(home.native())));
    }
    static_cast<void>(std::filesystem::status(path, error));
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return Observed<Spool>::absent();
    }
    if (error) {
        return harness::Error::from_errno(error.value(),
                                          fmt::format("stat {}", harness::quoted(path.native())));
    }
    auto log = path;
    log += "-wal";
    const bool log_found = std::filesystem::exists(log, error) || error;
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                            SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                        nullptr);
    Connection connection(raw);  // closed on every path, also when the open failed
    if (opened != SQLITE_OK) {
        return spool_error("open", path, connection.get(), opened);
    }
    if (const int timeout = sqlite3_busy_timeout(connection.get(), 5000); timeout != SQLITE_OK) {
        return spool_error("set the busy timeout of", path, connection.get(), timeout);
    }
    if (log_found) {
        const int kept =
            sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (kept != SQLITE_OK) {
            return spool_error("keep the write-ahead log of", path, connection.get(), kept);
        }
    }
    return Spool{path, std::move(connection)};
}

// `query` prepared and stepped once: the statement on its first row, absent when the
// query has none.
Observed<Statement> first_row(const Spool& spool, const char* query) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(spool.connection.get(), query, -1, &raw, nullptr);
    Statement statement(raw);
    if (prepared != SQLITE_OK) {
        return spool_error("query", spool.path, spool.connection.get(), prepared);
    }
    const int stepped = sqlite3_step(raw);
    if (stepped == SQLITE_DONE) {
        return Observed<Statement>::absent();
    }
    if (stepped != SQLITE_ROW) {
        return spool_error("query", spool.path, spool.connection.get(), stepped);
    }
    return statement;
}

// An observation that found no value, as one of type T.
template <class T, class U>
T without_value(const Observed<U>& observed) {
    if (const auto* error = observed.unreadable()) {
        return T(*error);
    }
    return T(T::absent());
}

std::string_view storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "an integer";
        case SQLITE_FLOAT:
            return "a real number";
        case SQLITE_BLOB:
            return "a blob";
        case SQLITE_NULL:
            return "NULL";
        default:
            return "text";
    }
}

// Column 0 of `row` as text; unreadable unless it is TEXT and valid UTF-8.
Observed<std::string> body_text(const Spool& spool, sqlite3_stmt* row) {
    const int type = sqlite3_column_type(row, 0);
    if (type != SQLITE_TEXT) {
        return harness::Error::of(
            harness::ErrorKind::InvalidData,
            fmt::format("the newest version-change body in {} is {}, not text",
                        harness::quoted(spool.path.native()), storage_class_name(type)));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 0));
    if (text == nullptr && size != 0) {
        return spool_error("read a body of", spool.path, spool.connection.get(), SQLITE_NOMEM);
    }
    std::string body(text == nullptr ? "" : text, size);
    if (!utf8::is_valid(body)) {
        return harness::Error::of(harness::ErrorKind::InvalidData,
                                  fmt::format("the newest version-change body in {} is not UTF-8",
                                              harness::quoted(spool.path.native())));
    }
    return body;
}

// Whether `error` says that nothing is at a path: no entry, or a file where a folder on
// the way should be.
bool says_nothing_there(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace

Observed<std::filesystem::file_type> path_entry(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (says_nothing_there(error) ||
        (!error && status.type() == std::filesystem::file_type::not_found)) {
        return Observed<std::filesystem::file_type>::absent();
    }
    if (error) {
        return harness::Error::from_errno(error.value(),
                                          fmt::format("stat {}", harness::quoted(path.native())));
    }
    return status.type();
}

Observed<std::vector<std::filesystem::path>> subdirectories(const std::filesystem::path& dir) {
    using Listing = Observed<std::vector<std::filesystem::path>>;
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    if (says_nothing_there(error)) {
        return Listing::absent();
    }
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code type_error;
        const bool folder = it->is_directory(type_error);
        // A link to nothing is no folder; a type that cannot be read may be one.
        if (type_error && type_error != std::errc::no_such_file_or_directory) {
            return harness::Error::from_errno(
                type_error.value(), fmt::format("stat {}", harness::quoted(it->path().native())));
        }
        if (folder) {
            folders.push_back(it->path());
        }
    }
    if (error) {
        return harness::Error::from_errno(error.value(),
                                          fmt::format("list {}", harness::quoted(dir.native())));
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

Observed<std::string> read_sentinel(const std::filesystem::path& home) {
    const auto path = home / "last-seen-version.json";
    auto content = read_file(path);
    if (!content) {
        if (content.error().os_code == ENOENT) {
            return Observed<std::string>::absent();
        }
        return content.error();
    }
    if (!utf8::is_valid(content.value())) {
        return harness::Error::of(harness::ErrorKind::InvalidData,
                                  fmt::format("{} is not UTF-8", harness::quoted(path.native())));
    }
    return std::move(content).value();
}

Observed<std::string> latest_version_change_body(const std::filesystem::path& home,
                                                 std::string_view perch) {
    const auto spool = open_spool(home, perch);
    if (!spool.has_value()) {
        return without_value<Observed<std::string>>(spool);
    }
    const auto row = first_row(*spool, NEWEST_BODY_QUERY);
    if (!row.has_value()) {
        return without_value<Observed<std::string>>(row);
    }
    return body_text(*spool, row->get());
}

RowCount version_change_count(const std::filesystem::path& home, std::string_view perch) {
    const auto spool = open_spool(home, perch);
    if (!spool.has_value()) {
        return without_value<RowCount>(spool);
    }
    // COUNT(*) always yields its row.
    const auto row = first_row(*spool, COUNT_QUERY);
    if (!row.has_value()) {
        return without_value<RowCount>(row);
    }
    return RowCount(sqlite3_column_int64(row->get(), 0));
}

bool RowCount::operator==(std::int64_t rows) const {
    if (is_absent()) {
        return rows == 0;
    }
    return has_value() && value() == rows;
}

std::string RowCount::debug() const {
    return is_absent() ? std::string("0") : Observed::debug();
}

}  // namespace support
