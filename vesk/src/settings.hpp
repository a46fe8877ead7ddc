#pragma once
// The tool's settings, all taken from the environment.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Looks up an environment variable; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct Settings {
    std::string home;                        // QOR_HOME, else $HOME/.qor; empty when neither
    std::optional<std::string> plugin_root;  // REZUZI_PLUGIN_ROOT
    std::string installed_version;           // QOR_OVERRIDE_PKG_VERSION, else the build's
    bool echo_commune = false;               // VESK_ECHO_COMMUNE == "1"
};

// The version this build stamps in.
std::string_view build_version();

// An empty variable counts as unset.
Settings settings_from(const EnvLookup& lookup);

// The process environment.
std::optional<std::string> process_env(std::string_view name);

}  // namespace vesk
