#pragma once
// The perch spool: an SQLite database whose table `messages` queues messages for the
// session's assistant. Beside it, `vesk_announcements` records the token of each
// announcement in the same transaction as its message, so that a run which died after
// the commit can tell, on the next turn, that its message is already queued.

#include <memory>
#include <string>
#include <string_view>

#include "deadline.hpp"
#include "result.hpp"

namespace vesk {

inline constexpr std::string_view SPOOL_FILE = "spool.db";

// A write transaction on the spool of a perch: begun with the write lock taken (waiting
// for other writers until the deadline at most), rolled back unless committed.
class SpoolTransaction {
  public:
    // Opens the spool in `perch_dir` (creating the database and its tables when absent)
    // and begins. Another connection that holds the spool past the deadline fails it as
    // Busy. Every commit is synced (synchronous=FULL), whatever SQLite's build defaults to.
    static Expected<SpoolTransaction> begin(const std::string& perch_dir, Deadline deadline);

    // Appends one message and the token of its announcement.
    Expected<void> append(std::string_view from_id, std::string_view body, std::string_view token);
    Expected<void> commit();

    SpoolTransaction(SpoolTransaction&&) noexcept;
    SpoolTransaction& operator=(SpoolTransaction&&) noexcept;
    ~SpoolTransaction();

    struct State;

  private:
    explicit SpoolTransaction(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Whether the spool in `perch_dir` holds the announcement `token`, read without creating
// anything there but SQLite's own -wal and -shm beside a spool that has content. No spool,
// an empty one, or one that never held an announcement holds none. A spool that no reader
// can use (not a regular file, not a database, corrupt) fails as Broken; any other failure
// may pass, and is no answer.
Expected<bool> spool_holds_announcement(const std::string& perch_dir, std::string_view token,
                                        Deadline deadline);

}  // namespace vesk
