#include "sentinel_file.hpp"

#include "sentinel.hpp"

namespace vesk {

Expected<ExclusiveLock> lock_sentinel(const std::string& home, Deadline deadline) {
    return ExclusiveLock::acquire(join_path(home, SENTINEL_LOCK_FILE), deadline);
}

Expected<FileText> read_sentinel_file(const std::string& home) {
    return read_file_bounded(join_path(home, SENTINEL_FILE), MAX_SENTINEL_BYTES);
}

Expected<void> write_sentinel_file(const std::string& home, std::string_view text,
                                   Durability durability) {
    return write_file_atomic(home, SENTINEL_FILE, text, durability);
}

}  // namespace vesk
