#include "support/env_guard.hpp"

#include <exception>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "support/env.hpp"

namespace support {
namespace {

constexpr const char* HOME_VAR = "QOR_HOME";
constexpr const char* PLUGIN_ROOT_VAR = "REZUZI_PLUGIN_ROOT";
constexpr const char* VERSION_VAR = "QOR_OVERRIDE_PKG_VERSION";

std::string set_failure(const std::string& key, const std::string& value,
                        const harness::Error& error) {
    return fmt::format("failed to set environment variable `{}` to `{}`: {}", harness::quoted(key),
                       harness::quoted(value), error.os_reason());
}

std::string remove_failure(const std::string& key, const harness::Error& error) {
    return fmt::format("failed to remove environment variable `{}`: {}", harness::quoted(key),
                       error.os_reason());
}

// Sets `key` to `value`, or removes it when `value` is absent; the failure to show
// when that cannot be done.
std::optional<std::string> put_variable(const std::string& key,
                                        const std::optional<std::string>& value) {
    if (value) {
        if (auto done = env::set(key, *value); !done) {
            return set_failure(key, *value, done.error());
        }
    } else if (auto done = env::remove(key); !done) {
        return remove_failure(key, done.error());
    }
    return std::nullopt;
}

}  // namespace

EnvGuard::EnvGuard(std::optional<std::string> saved_home,
                   std::optional<std::string> saved_plugin_root,
                   std::optional<std::string> saved_version, std::source_location where)
    : saved_home_(std::move(saved_home)),
      saved_plugin_root_(std::move(saved_plugin_root)),
      saved_version_(std::move(saved_version)),
      where_(where),
      unwinding_at_set_(std::uncaught_exceptions()) {}

EnvGuard EnvGuard::set(const std::filesystem::path& home, const std::filesystem::path& plugin_root,
                       std::optional<std::string_view> version, std::source_location where) {
    // Saved as raw bytes: a value that is not UTF-8 comes back exactly as it was.
    auto saved_home = env::read(HOME_VAR);
    auto saved_plugin_root = env::read(PLUGIN_ROOT_VAR);
    auto saved_version = env::read(VERSION_VAR);

    const std::optional<std::string> new_version =
        version ? std::optional<std::string>(std::string(*version)) : std::nullopt;
    const std::pair<const char*, std::optional<std::string>> writes[] = {
        {HOME_VAR, home.native()},
        {PLUGIN_ROOT_VAR, plugin_root.native()},
        {VERSION_VAR, new_version}};
    const std::optional<std::string>* saved[] = {&saved_home, &saved_plugin_root, &saved_version};
    for (std::size_t i = 0; i < std::size(writes); ++i) {
        if (auto failure = put_variable(writes[i].first, writes[i].second)) {
            // No guard exists to undo the writes already made: undo them here, so that
            // a failed set leaves the environment as it found it.
            for (std::size_t k = i; k-- > 0;) {
                static_cast<void>(put_variable(writes[k].first, *saved[k]));
            }
            harness::fail(std::move(*failure), where);
        }
    }
    return EnvGuard(std::move(saved_home), std::move(saved_plugin_root), std::move(saved_version),
                    where);
}

EnvGuard::~EnvGuard() noexcept(false) {
    // Every variable is tried, whatever happened to the one before.
    std::optional<std::string> first_failure;
    for (const auto& [key, value] :
         {std::pair<const char*, const std::optional<std::string>&>{HOME_VAR, saved_home_},
          {PLUGIN_ROOT_VAR, saved_plugin_root_},
          {VERSION_VAR, saved_version_}}) {
        if (auto failure = put_variable(key, value)) {
            if (first_failure || std::uncaught_exceptions() > unwinding_at_set_) {
                std::cerr << *failure << '\n';
            } else {
                first_failure = std::move(failure);
            }
        }
    }
    // A test that passed its checks but leaves the environment changed has not passed.
    // While a failure unwinds, a second one would end the program: the first stands,
    // and the message above goes with it.
    if (first_failure) {
        harness::fail(std::move(*first_failure), where_);
    }
}

}  // namespace support
