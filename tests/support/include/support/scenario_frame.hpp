#pragma once
// The frame of one scenario, as one scoped object.

#include <filesystem>
#include <mutex>
#include <optional>
#include <source_location>
#include <string_view>

#include "support/env_guard.hpp"
#include "support/env_lock.hpp"
#include "support/sandbox.hpp"

namespace support {

// Takes ENV_LOCK, creates a sandbox and points the product variables at it (home and
// plugin root; `version` as the installed version, or none). The members are built in
// that order and released in reverse, also while a failed check unwinds: the guard
// (environment restored), the sandbox (deleted), and last the lock.
class ScenarioFrame {
  public:
    explicit ScenarioFrame(std::optional<std::string_view> version,
                           std::source_location where = std::source_location::current())
        : lock_(ENV_LOCK),
          sandbox_(Sandbox::create(where)),
          guard_(EnvGuard::set(sandbox_.path(), sandbox_.path(), version, where)) {}

    // The sandbox root: the tool's home, the plugin root and the user's profile.
    const std::filesystem::path& home() const { return sandbox_.path(); }

  private:
    std::scoped_lock<std::mutex> lock_;
    Sandbox sandbox_;
    EnvGuard guard_;
};

}  // namespace support
