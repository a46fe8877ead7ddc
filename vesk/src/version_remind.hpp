#pragma once
// `vesk version-remind <version>`: records a version as the last one seen.

#include <chrono>
#include <string_view>

#include "diagnostics.hpp"
#include "settings.hpp"

namespace vesk {

// How long a reminder waits for a hook or another reminder that holds the lock.
inline constexpr std::chrono::seconds VERSION_REMIND_WAIT{10};

// Exit status: 0 when recorded, 1 when the version is not valid or cannot be recorded.
int run_version_remind(const Settings& settings, std::string_view version,
                       Diagnostics& diagnostics);

}  // namespace vesk
