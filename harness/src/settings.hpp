#pragma once
// What the environment adds to the command line: concurrency, capture, shuffle seed,
// time thresholds, and, under the build system that sets them (BAZEL_TEST=1), sharding
// and the extra XML report. A pure function of its inputs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "harness/result.hpp"
#include "interfaces/time_thresholds.hpp"
#include "options.hpp"

namespace harness::detail {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct Shard {
    std::size_t index = 0;
    std::size_t total = 1;
    std::optional<std::string> status_file;
};

struct Settings {
    std::size_t threads = 1;
    bool capture = true;
    std::optional<std::uint64_t> shuffle_seed;  // set when the order is shuffled
    TimeThresholds thresholds;
    std::optional<Shard> shard;
    std::optional<std::string> xml_output_file;
    bool no_color = false;  // NO_COLOR is set and not empty: auto colour stays off
};

// `processors` is the number of logical processors (0: unknown); `fresh_seed` is the
// seed used when shuffling without a given one.
Expected<Settings> resolve_settings(const Options& options, const EnvLookup& env,
                                    std::size_t processors, std::uint64_t fresh_seed);

// Reads the process environment.
EnvLookup process_env();

// The number of logical processors this process may run on; 0 when unknown.
std::size_t available_processors();

}  // namespace harness::detail
