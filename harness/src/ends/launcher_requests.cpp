/*
 * Takes two variables out of the environment and turns them into a LauncherRequests. Both are
 * copied and unset under one hold of the environment lock; the copies are checked after it is
 * released, so a rejected skip status still leaves both variables removed.
 */
#include "launcher_requests.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "harness/environment.hpp"
#include "status.hpp"

namespace harness::detail {
namespace {

std::optional<std::string> take_variable(const char* name) {
    const char* const value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied before unsetenv, which may invalidate the pointer from getenv.
    std::string taken(value);
    ::unsetenv(name);
    return taken;
}

}  // namespace

Expected<int> parse_skip_status(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use: "77x" gives 77 with `end` short of
    // the text, and is refused. Empty text or "+77" fails outright.
    const bool whole = error == std::errc() && end == text.data() + text.size();
    if (!whole || value <= EXIT_PASSED || value > 255 || value == EXIT_FAILED) {
        return Error::of(ErrorKind::InvalidInput,
                         fmt::format("QOR_TEST_SKIP_STATUS is set to `{}`; it should be a status "
                                     "from 1 to 255 other than {}",
                                     text, EXIT_FAILED));
    }
    return value;
}

Expected<LauncherRequests> take_launcher_requests() {
    LauncherRequests requests;
    std::optional<std::string> skip_status;
    {
        const std::lock_guard hold(harness::environment_lock());
        requests.marker = take_variable("TEST_PREMATURE_EXIT_FILE");
        skip_status = take_variable("QOR_TEST_SKIP_STATUS");
    }
    if (requests.marker && requests.marker->empty()) {
        requests.marker.reset();
    }
    if (skip_status) {
        const auto parsed = parse_skip_status(*skip_status);
        if (!parsed) {
            return parsed.error();
        }
        requests.skip_status = parsed.value();
    }
    return requests;
}

}  // namespace harness::detail
