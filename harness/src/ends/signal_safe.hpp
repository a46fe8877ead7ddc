#pragma once
// What code that may run inside a signal handler uses: a lock it only tries, writes
// that allocate nothing and report nothing (the process is ending), and the words for
// a signal.

#include <mutex>
#include <string_view>

namespace harness::detail {

// Tries `mutex` for up to a fifth of a second. Its holder may be the very thread a
// signal interrupted, which would never let go: hence no plain lock.
bool try_lock_briefly(std::mutex& mutex);

// Writes `text` to `fd` as far as it can, retrying on interruption.
void write_raw(int fd, std::string_view text);

// "SEGV" and "Segmentation fault" for SIGSEGV, from tables that need no allocation.
const char* signal_abbreviation(int signal);
const char* signal_description(int signal);

}  // namespace harness::detail
