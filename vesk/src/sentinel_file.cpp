#include "sentinel_file.hpp"

#include "directories.hpp"
#include "process_budget.hpp"
#include "sentinel.hpp"

namespace vesk {

Expected<ExclusiveLock> lock_sentinel(const std::string& home, Deadline deadline) {
    auto lock = ExclusiveLock::acquire(join_path(home, SENTINEL_LOCK_FILE), deadline);
    if (lock) {
        // Only a writer that died leaves one, and nobody else may write now. Should the
        // removal fail, the next write replaces the file all the same.
        (void)remove_file(join_path(home, temporary_name(SENTINEL_FILE)));
    }
    return lock;
}

void remove_leftover_if_free(const std::string& home) {
    if (exists(join_path(home, temporary_name(SENTINEL_FILE)))) {
        (void)lock_sentinel(home, Clock::now());  // one try: a holder is at work, and removes it
    }
}

Expected<FileText> read_sentinel_file(const std::string& home) {
    return read_file_bounded(join_path(home, SENTINEL_FILE), MAX_SENTINEL_BYTES);
}

Expected<Replacement> write_sentinel_file(const std::string& home, std::string_view text,
                                          Durability durability) {
    return write_file_atomic(home, SENTINEL_FILE, text, durability);
}

bool record_sentinel(const std::string& home, std::string_view text, Diagnostics& diagnostics,
                     Durability durability) {
    const Activity activity("writing the last-seen version");
    const Expected<Replacement> written = write_sentinel_file(home, text, durability);
    if (!written) {
        diagnostics.report("cannot write the last-seen version: " + written.error().message);
        return false;
    }
    if (written.value().unsynced) {
        diagnostics.report("the last-seen version is written but may not survive a power cut: " +
                           written.value().unsynced->message);
        return false;
    }
    return true;
}

}  // namespace vesk
