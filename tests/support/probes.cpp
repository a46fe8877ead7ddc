#include "support/probes.hpp"

#include <sqlite3.h>

#include <memory>
#include <system_error>

#include "support/files.hpp"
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

// The perch's spool as the tool opens it (read-write, create). The metadata check
// comes first, so nothing is created where no spool is. Read-only would not do: beside
// a spool in WAL mode whose writer has gone, a read-only connection creates -wal and
// -shm and cannot remove them. A read-write one, as the last connection, removes them
// on close after a checkpoint; when a write-ahead log is already there the probe must
// not fold it into the database, so it then closes without a checkpoint.
// Absent when nothing is there or it cannot be opened.
std::optional<Connection> open_spool(const std::filesystem::path& home, std::string_view perch) {
    std::error_code error;
    const auto path = std::filesystem::absolute(home / "veskery" / perch / "spool.db", error);
    if (error) {
        return std::nullopt;
    }
    static_cast<void>(std::filesystem::status(path, error));
    if (error) {
        return std::nullopt;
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
    if (opened != SQLITE_OK || sqlite3_busy_timeout(connection.get(), 5000) != SQLITE_OK) {
        return std::nullopt;
    }
    if (log_found && sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1,
                                       nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    return connection;
}

// The single row of `query`, ready to read; absent on any error or when there is none.
std::optional<Statement> first_row(sqlite3* connection, const char* query) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(connection, query, -1, &raw, nullptr);
    Statement statement(raw);
    if (prepared != SQLITE_OK || statement == nullptr || sqlite3_step(raw) != SQLITE_ROW) {
        return std::nullopt;
    }
    return statement;
}

}  // namespace

std::optional<std::string> read_sentinel(const std::filesystem::path& home) {
    auto content = read_file(home / "last-seen-version.json");
    if (!content || !utf8::is_valid(content.value())) {
        return std::nullopt;
    }
    return std::move(content).value();
}

std::optional<std::string> latest_version_change_body(const std::filesystem::path& home,
                                                      std::string_view perch) {
    const auto connection = open_spool(home, perch);
    if (!connection) {
        return std::nullopt;
    }
    const auto row = first_row(connection->get(), NEWEST_BODY_QUERY);
    if (!row || sqlite3_column_type(row->get(), 0) != SQLITE_TEXT) {
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row->get(), 0));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row->get(), 0));
    if (text == nullptr && size != 0) {
        return std::nullopt;
    }
    std::string body(text == nullptr ? "" : text, size);
    if (!utf8::is_valid(body)) {
        return std::nullopt;
    }
    return body;
}

std::int64_t version_change_count(const std::filesystem::path& home, std::string_view perch) {
    const auto connection = open_spool(home, perch);
    if (!connection) {
        return 0;
    }
    const auto row = first_row(connection->get(), COUNT_QUERY);
    if (!row) {
        return 0;
    }
    return sqlite3_column_int64(row->get(), 0);
}

}  // namespace support
