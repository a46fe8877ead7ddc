#pragma once
// Announcing a version change: the message, composed from the changelog, and its delivery
// exactly once into the spool of the session's perch. The spool and the sentinel cannot
// change in one step, so the sentinel names the announcement under way (its token and
// perch) before the spool commits it, and the spool records the token with the message.

#include <cstddef>
#include <string>

#include "deadline.hpp"
#include "diagnostics.hpp"
#include "perch.hpp"
#include "semver.hpp"
#include "sentinel.hpp"
#include "settings.hpp"

namespace vesk {

inline constexpr std::size_t MAX_CHANGELOG_BYTES = std::size_t{4} * 1024 * 1024;

// How an announcement ended.
enum class AnnouncementOutcome {
    Queued,  // the message is in the spool and the sentinel advanced
    Failed,  // nothing was queued; the change stays due (reported)
};

// What became of the announcement a run left under way (the sentinel names it), found in
// the spool of the perch it was made in.
enum class PendingState {
    Committed,     // its token is there: the message was queued
    NotCommitted,  // it is not, and cannot be: no such perch of this home any more, no
                   // spool, no such row, or a spool that no reader can use
    Unknown,       // a look-up failed that may succeed later (busy, an I/O error)
};

struct PendingResolution {
    PendingState state;
    // Why, when a diagnostic is due: the look-up's failure (Unknown), or the spool that no
    // reader can use (NotCommitted).
    std::string reason;
};

// Resolves the announcement `pending` of the sentinel in `home`; waits for the spool
// until `deadline` at most. Creates no spool and follows no name out of the perches.
PendingResolution resolve_pending(const std::string& home, const PendingAnnouncement& pending,
                                  Deadline deadline);

// Announces the change from `from` to `installed` in `perch`'s spool, then advances the
// sentinel; the caller holds the sentinel's lock.
AnnouncementOutcome announce_change(const Settings& settings, const SemVer& from,
                                    const SemVer& installed, const Perch& perch, Deadline deadline,
                                    Diagnostics& diagnostics);

}  // namespace vesk
