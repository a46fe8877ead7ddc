#pragma once
// The guard of the product variables that the tool's children inherit.

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace support {

// Saves QOR_HOME, REZUZI_PLUGIN_ROOT and QOR_OVERRIDE_PKG_VERSION, sets them for the
// test, and puts the saved state back when it goes out of scope. Used under ENV_LOCK. A variable
// that cannot be put back fails the test (at the position of the set); while a failure already
// unwinds, it is reported on the test's error stream instead.
class EnvGuard {
  public:
    // All three reads come before the first write; an absent `version` removes
    // QOR_OVERRIDE_PKG_VERSION. A failed write undoes the writes made before it and
    // fails the test.
    [[nodiscard]] static EnvGuard set(const std::filesystem::path& home,
                                      const std::filesystem::path& plugin_root,
                                      std::optional<std::string_view> version,
                                      std::source_location where = std::source_location::current());
    ~EnvGuard() noexcept(false);
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    EnvGuard(EnvGuard&&) = delete;
    EnvGuard& operator=(EnvGuard&&) = delete;

  private:
    EnvGuard(std::optional<std::string> saved_home, std::optional<std::string> saved_plugin_root,
             std::optional<std::string> saved_version, std::source_location where);

    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_plugin_root_;
    std::optional<std::string> saved_version_;
    std::source_location where_;
    int unwinding_at_set_;  // exceptions in flight when the guard was set
};

}  // namespace support
