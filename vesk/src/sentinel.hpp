#pragma once
// The last-seen-version sentinel: {"version":"V"}.

#include <optional>
#include <string>
#include <string_view>

#include "semver.hpp"

namespace vesk {

inline constexpr std::string_view SENTINEL_FILE = "last-seen-version.json";

// The recorded version, when the text is a JSON object whose "version" member is a
// valid version. Anything else (not JSON, no member, a value that is no version) is
// absent: the caller treats it as a first install.
std::optional<SemVer> parse_sentinel(std::string_view text);

// The compact sentinel text for `version`.
std::string render_sentinel(const SemVer& version);

}  // namespace vesk
