#pragma once
// The sentinel on disk: the lock that guards it, its bounded read and its replacement.
// Both commands go through here, so they agree on the names, the bound and the lock.

#include <string>
#include <string_view>

#include "atomic_file.hpp"
#include "bounded_read.hpp"
#include "deadline.hpp"
#include "diagnostics.hpp"
#include "file_lock.hpp"
#include "result.hpp"

namespace vesk {

inline constexpr std::string_view SENTINEL_FILE = "last-seen-version.json";
// Held by every run that may rewrite the sentinel, the hook's and version-remind's alike,
// so that concurrent runs announce a change exactly once and never interleave.
inline constexpr std::string_view SENTINEL_LOCK_FILE = "last-seen-version.lock";

// Takes the sentinel's lock in `home`, trying until `deadline`; a lock still held then
// fails as Busy. The holder removes a temporary file that a killed writer left.
Expected<ExclusiveLock> lock_sentinel(const std::string& home, Deadline deadline);

// Removes the temporary file a killed writer left, when there is one and the lock can be
// had at once; a turn with nothing to write calls it, so no leftover outlives a turn.
void remove_leftover_if_free(const std::string& home);

// The sentinel's text, up to MAX_SENTINEL_BYTES; a missing sentinel fails as NotFound.
Expected<FileText> read_sentinel_file(const std::string& home);

// Replaces the sentinel with `text` (see write_file_atomic); the caller holds the lock.
Expected<Replacement> write_sentinel_file(const std::string& home, std::string_view text,
                                          Durability durability = Durability::Durable);

// Replaces the sentinel and reports what went wrong: true when `text` is in place with
// the durability asked for. A failed sync of the home is reported as such (the text is in
// place, a power cut may undo it) and gives false.
bool record_sentinel(const std::string& home, std::string_view text, Diagnostics& diagnostics,
                     Durability durability = Durability::Durable);

}  // namespace vesk
