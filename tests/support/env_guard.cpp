/*
 * Builds one list of three variable changes, from which the guard's scope is constructed.
 */
#include "support/env_guard.hpp"

#include <string>

namespace support {

EnvGuard EnvGuard::set(const std::filesystem::path& home, const std::filesystem::path& plugin_root,
                       std::optional<std::string_view> version, std::source_location where) {
    // The type cannot be moved, so the guard is returned as a temporary, built directly in the
    // caller's object.
    return EnvGuard({{"QOR_HOME", home.native()},
                     {"REZUZI_PLUGIN_ROOT", plugin_root.native()},
                     {"QOR_OVERRIDE_PKG_VERSION",
                      version ? std::optional<std::string>(*version) : std::nullopt}},
                    where);
}

}  // namespace support
