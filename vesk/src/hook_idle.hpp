#pragma once
// `vesk hook-idle`: the host's Stop hook. Announces a version change once, by queuing a
// message in the spool of the session's own perch.

#include <chrono>
#include <cstddef>

#include "deadline.hpp"
#include "diagnostics.hpp"
#include "settings.hpp"

namespace vesk {

// How a run ended; the command itself always succeeds.
enum class HookOutcome {
    EchoCommuneGuard,  // VESK_ECHO_COMMUNE=1: returned at once
    StopHookActive,    // the host says the hook is already running
    BadInstalledVersion,
    NoHome,              // the home could not be found, made or locked
    Busy,                // another process held the lock until the deadline
    SentinelUnreadable,  // the sentinel exists but cannot be read now; left as it is
    FirstInstall,        // the sentinel was missing or unusable and is now written
    UpToDate,            // the sentinel names the installed version, or a newer one
    NoPerch,             // a change is due but the session has no perch yet
    Queued,              // the message is in the spool and the sentinel advanced
    AlreadyQueued,       // an earlier run queued it and died; the sentinel caught up
    QueueFailed,         // the message could not be queued; the change stays due
};

// How long a run waits, all told, for locks that other processes hold: the host waits
// for the hook, so a busy home or spool is left for a later turn.
inline constexpr std::chrono::milliseconds HOOK_WAIT_BUDGET{1600};
// How long a run lasts at most, whatever it is blocked in (process_budget.hpp): the waits
// above end first, and leave this much for the work after them.
inline constexpr std::chrono::milliseconds HOOK_PROCESS_BUDGET{2000};

inline constexpr std::size_t MAX_PAYLOAD_BYTES = std::size_t{1024} * 1024;

// Runs the hook. The payload is read from `payload_fd` (a terminal counts as none);
// waits for other processes end at `deadline`.
HookOutcome run_hook_idle(const Settings& settings, int payload_fd, Deadline deadline,
                          Diagnostics& diagnostics);

}  // namespace vesk
