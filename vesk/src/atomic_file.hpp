#pragma once
// Replacing a small file all at once. The protocol, for `dir`/`name` and its temporary
// file `dir`/.`name`.tmp, and what a crash (the process killed) or a power cut (the
// machine stopped; only what was synced is on disk) leaves after each step:
//
//   1. remove a leftover temporary file, create it anew (exclusive, no link followed)
//        crash or power cut: the old file; perhaps an empty temporary file
//   2. write the content into the temporary file
//        crash or power cut: the old file; a partial temporary file
//   3. sync the temporary file                                      (durable only)
//        crash or power cut: the old file; a complete temporary file
//   4. rename the temporary file over `name`
//        crash: the new file, for every reader, at once
//        power cut: the old file or the new one, whole; unsynced, the new name may
//        also point at a file that lost its content (empty)
//   5. sync `dir`, which makes the rename itself last                (durable only)
//        crash or power cut: the new file
//
// A temporary file left by steps 1 to 3 is only ever a leftover: every writer holds the
// lock that guards `name`, and its holder removes one (a later step 1 replaces it too).
// Readers never see a partial `name`: it changes only by the rename.

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vesk {

// How long a replacement waits for the disk. Durable: steps 3 and 5 above, so a power cut
// leaves the old file or the new one. Unsynced: neither; a power cut may also leave an
// empty file, so only a file whose loss is recovered elsewhere is written so.
enum class Durability { Durable, Unsynced };

// A replacement that took place. The directory is synced after the rename, so when that
// sync fails (`unsynced`) the new content is in place, but a power cut may bring back
// the old; a caller says so, it does not say the write failed.
struct Replacement {
    std::optional<Error> unsynced;
};

// Replaces `dir`/`name` with `content` by the steps above. The caller holds the lock that
// guards `name`; a failed write removes its own temporary file, and leaves the old file.
Expected<Replacement> write_file_atomic(const std::string& dir, std::string_view name,
                                        std::string_view content,
                                        Durability durability = Durability::Durable);

// The temporary file write_file_atomic uses for `name`.
std::string temporary_name(std::string_view name);

}  // namespace vesk
