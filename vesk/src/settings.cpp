/*
 * Gathers the settings through a lookup function the caller supplies, and judges separately
 * whether the resulting home is usable. settings_from reports no errors: with no home variable set
 * it leaves `home` empty, and check_home turns that into an Invalid error, so check_home belongs
 * before any use of the home. process_env has the lookup's signature and reads the real
 * environment.
 */
#include "settings.hpp"

#include <cstdlib>

#include "diagnostics.hpp"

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
    // QOR_HOME is taken as it stands, while HOME gets ".qor" appended: "/home/u" and "/home/u/"
    // both give "/home/u/.qor".
    if (auto home = get("QOR_HOME")) {
        out.home = std::move(*home);
        out.home_variable = "QOR_HOME";
    } else if (auto user_home = get("HOME")) {
        out.home = *user_home + (user_home->ends_with('/') ? ".qor" : "/.qor");
        out.home_variable = "HOME";
    }
    out.plugin_root = get("REZUZI_PLUGIN_ROOT");
    out.installed_version = get("QOR_OVERRIDE_PKG_VERSION").value_or(std::string(build_version()));
    out.echo_commune = lookup("VESK_ECHO_COMMUNE") == std::optional<std::string>("1");
    return out;
}

Expected<void> check_home(const Settings& settings) {
    if (settings.home.empty()) {
        return Error::of(ErrorKind::Invalid, "no home: neither QOR_HOME nor HOME is set");
    }
    const std::string variable(settings.home_variable);
    // front() needs a non-empty string, which the check above ensures.
    if (settings.home.front() != '/') {
        return Error::of(ErrorKind::Invalid,
                         variable + " is not an absolute path: " + shortened_quote(settings.home));
    }
    if (settings.home.size() >= MAX_HOME_PATH) {
        return Error::of(ErrorKind::Invalid, variable + " is too long (" +
                                                 std::to_string(settings.home.size()) +
                                                 " bytes): " + shortened_quote(settings.home));
    }
    return {};
}

std::optional<std::string> process_env(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace vesk
