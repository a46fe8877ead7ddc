#pragma once
// How SQLite reaches the spool's files: the system's own VFS ("unix") with three changes,
// each for a wait or a wrong answer that no check of ours could see:
//   - a file that exists and is not a regular file is never opened (SQLite opens a hot
//     journal for reading, and a FIFO in its place would block for ever);
//   - a read that comes back short inside the file is read again, and stays an I/O error
//     if it keeps coming back short: SQLite takes a short read as the end of the file, so
//     one short read of a write-ahead log (FUSE and network file systems return them)
//     would hide the transactions behind it;
//   - names under /proc/self/fd/ are taken as given: SQLite resolves symbolic links, and
//     would turn such a name back into the long path it stands for.

#include <string_view>

namespace vesk {

inline constexpr std::string_view FD_PATH_PREFIX = "/proc/self/fd/";

// The name of that VFS for sqlite3_open_v2, registered on first use; null when SQLite has
// no "unix" VFS to build it on.
const char* spool_vfs();

}  // namespace vesk
