#pragma once
// The guard of the product variables that the tool's children inherit.

#include <filesystem>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "harness/environment.hpp"

namespace support {

// Saves QOR_HOME, REZUZI_PLUGIN_ROOT and QOR_OVERRIDE_PKG_VERSION, sets them for the test,
// and puts the saved state back, byte for byte, when it goes out of scope. Used under
// ENV_LOCK. The scenarios' name for the harness's ScopedEnv of these three variables, with
// its policy: a write that cannot be made undoes the ones before it and fails the test at
// once; a variable that cannot be put back fails the test as a soft check does (beside any
// failure the test has already), at the position of the set, and the others are still put
// back.
class EnvGuard {
  public:
    // All three reads come before the first write; an absent `version` removes
    // QOR_OVERRIDE_PKG_VERSION.
    [[nodiscard]] static EnvGuard set(const std::filesystem::path& home,
                                      const std::filesystem::path& plugin_root,
                                      std::optional<std::string_view> version,
                                      std::source_location where = std::source_location::current());
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    EnvGuard(EnvGuard&&) = delete;
    EnvGuard& operator=(EnvGuard&&) = delete;
    ~EnvGuard() = default;

  private:
    EnvGuard(const std::vector<harness::EnvChange>& changes, std::source_location where)
        : scope_(changes, where) {}
    harness::ScopedEnv scope_;
};

}  // namespace support
