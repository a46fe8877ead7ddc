#pragma once
// The tool's settings, all taken from the environment.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vesk {

// The longest home taken: the files under it (a perch's spool.db-wal beneath a name of
// up to 255 bytes) must still fit in the system's 4096-byte paths.
inline constexpr std::size_t MAX_HOME_PATH = 3584;

// Looks up an environment variable; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct Settings {
    std::string home;                        // QOR_HOME, else $HOME/.qor; empty when neither
    std::string_view home_variable;          // the variable `home` came from
    std::optional<std::string> plugin_root;  // REZUZI_PLUGIN_ROOT
    std::string installed_version;           // QOR_OVERRIDE_PKG_VERSION, else the build's
    bool echo_commune = false;               // VESK_ECHO_COMMUNE == "1"
};

// The version this build stamps in.
std::string_view build_version();

// An empty variable counts as unset.
Settings settings_from(const EnvLookup& lookup);

// Whether `settings.home` can serve as the tool's home: not when unset, relative (it
// would name another place in every working directory) or too long (Invalid).
Expected<void> check_home(const Settings& settings);

// The process environment.
std::optional<std::string> process_env(std::string_view name);

}  // namespace vesk
