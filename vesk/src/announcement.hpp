#pragma once
// Announcing a version change: the message, composed from the changelog, and its delivery
// exactly once into the spool of the session's perch. The spool and the sentinel cannot
// change in one step, so the sentinel names the announcement under way (its token and
// perch) before the spool commits it, and the spool records the token with the message.

#include <cstddef>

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
    Queued,         // the message is in the spool and the sentinel advanced
    AlreadyQueued,  // an earlier run queued it and died; the sentinel advanced
    Failed,         // nothing was queued; the change stays due (reported)
};

// Announces the change from `recorded` to `installed` in `perch`'s spool, then advances
// the sentinel; the caller holds the sentinel's lock.
AnnouncementOutcome announce_change(const Settings& settings, const SentinelRecord& recorded,
                                    const SemVer& installed, const Perch& perch, Deadline deadline,
                                    Diagnostics& diagnostics);

}  // namespace vesk
