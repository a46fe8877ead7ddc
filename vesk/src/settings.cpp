#include "settings.hpp"

#include <cstdlib>

#ifndef VESK_BUILD_VERSION
#error "VESK_BUILD_VERSION must be defined by the build"
#endif

namespace vesk {

std::string_view build_version() {
    return VESK_BUILD_VERSION;
}

Settings settings_from(const EnvLookup& lookup) {
    const auto get = [&](std::string_view name) -> std::optional<std::string> {
        auto value = lookup(name);
        if (value && value->empty()) {
            return std::nullopt;
        }
        return value;
    };
    Settings out;
    if (auto home = get("QOR_HOME")) {
        out.home = std::move(*home);
    } else if (auto user_home = get("HOME")) {
        out.home = *user_home + (user_home->ends_with('/') ? ".qor" : "/.qor");
    }
    out.plugin_root = get("REZUZI_PLUGIN_ROOT");
    out.installed_version = get("QOR_OVERRIDE_PKG_VERSION").value_or(std::string(build_version()));
    out.echo_commune = lookup("VESK_ECHO_COMMUNE") == std::optional<std::string>("1");
    return out;
}

std::optional<std::string> process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace vesk
