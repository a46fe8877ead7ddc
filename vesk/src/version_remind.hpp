#pragma once
// `vesk version-remind <version>`: records a version as the last one seen.

#include <string_view>

#include "diagnostics.hpp"
#include "settings.hpp"

namespace vesk {

// Exit status: 0 when recorded, 1 when the version is not valid or cannot be recorded.
int run_version_remind(const Settings& settings, std::string_view version,
                       Diagnostics& diagnostics);

}  // namespace vesk
