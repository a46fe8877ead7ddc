#pragma once
// The perch spool: an SQLite database whose table `messages` queues messages for the
// session's assistant.

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::string_view SPOOL_FILE = "spool.db";

// Appends one message row in a single transaction, creating the database and its table
// when absent. Returns a description of the failure, or nothing once the row is
// committed.
std::optional<std::string> queue_message(const std::string& spool_path, std::string_view from_id,
                                         std::string_view body);

}  // namespace vesk
