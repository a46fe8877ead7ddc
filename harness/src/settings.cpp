/*
 * Resolves the command line options and environment variables into the Settings of a run.
 * resolve_settings calls one resolver for each group of settings and hands back the first error it
 * meets. The environment, the processor count and the fresh seed come in as arguments, so the
 * result rests on those inputs alone; available_processors and process_env supply the real
 * processor count and environment.
 */
#include "settings.hpp"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fmt/format.h>

namespace harness::detail {
namespace {

Error setting_error(std::string message) {
    return Error::of(ErrorKind::InvalidInput, std::move(message));
}

// Splits at the first comma: "50,100" gives a warning time of 50 ms and a critical time of 100 ms.
// Whatever follows that comma, further commas included, goes to parse_unsigned as one number.
Expected<TimeThreshold> parse_threshold(std::string_view name, std::string_view text) {
    const auto comma = text.find(',');
    const auto bad = [&](std::string_view why) {
        return setting_error(fmt::format(
            "{} is set to `{}`; it should be `warn_ms,critical_ms` ({})", name, text, why));
    };
    if (comma == std::string_view::npos) {
        return bad("no comma");
    }
    const auto warn = parse_unsigned(text.substr(0, comma));
    if (!warn) {
        return bad(warn.error().message);
    }
    const auto critical = parse_unsigned(text.substr(comma + 1));
    if (!critical) {
        return bad(critical.error().message);
    }
    // Equal times are accepted, so "100,100" passes while "100,50" does not.
    if (critical.value() < warn.value()) {
        return bad("the critical time is below the warning time");
    }
    return TimeThreshold{std::chrono::milliseconds(warn.value()),
                         std::chrono::milliseconds(critical.value())};
}

// Zero and text that is no number end in the same message, so a caller that gets a value can
// divide by it or compare against it.
Expected<std::size_t> positive_variable(std::string_view name, const std::string& text) {
    const auto value = parse_unsigned(text);
    if (!value || value.value() == 0) {
        return setting_error(
            fmt::format("{} is set to `{}`; it should be a positive integer", name, text));
    }
    return static_cast<std::size_t>(value.value());
}

// The sharding variables: both or neither, total > 0, index < total.
Expected<std::optional<Shard>> resolve_shard(const EnvLookup& env) {
    const auto total_text = env("TEST_TOTAL_SHARDS");
    const auto index_text = env("TEST_SHARD_INDEX");
    if (!total_text && !index_text) {
        return std::optional<Shard>();
    }
    // Exactly one of the two is set at this point, and the message names that one first. With only
    // TEST_SHARD_INDEX set it reads "TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not".
    if (!total_text || !index_text) {
        return setting_error(fmt::format("{} is set but {} is not",
                                         total_text ? "TEST_TOTAL_SHARDS" : "TEST_SHARD_INDEX",
                                         total_text ? "TEST_SHARD_INDEX" : "TEST_TOTAL_SHARDS"));
    }
    const auto total = positive_variable("TEST_TOTAL_SHARDS", *total_text);
    if (!total) {
        return total.error();
    }
    const auto index = parse_unsigned(*index_text);
    // A total of 4 allows the indexes 0 to 3. This check and the positive total establish what
    // apply_shard requires.
    if (!index || index.value() >= total.value()) {
        return setting_error(fmt::format(
            "TEST_SHARD_INDEX is set to `{}`; it should be a number below TEST_TOTAL_SHARDS ({})",
            *index_text, total.value()));
    }
    // The status file is optional: when its variable is unset the field stays empty and plan()
    // touches nothing.
    return std::optional<Shard>(Shard{static_cast<std::size_t>(index.value()), total.value(),
                                      env("TEST_SHARD_STATUS_FILE")});
}

// --test-threads, else QOR_TEST_THREADS, else the processors; one on the main thread
// (a variable set wrong is an error all the same).
Expected<std::size_t> resolve_threads(const Options& options, const EnvLookup& env,
                                      std::size_t processors) {
    // A count of 0 means the number of processors is unknown, and a run needs at least one thread.
    std::size_t threads = processors > 0 ? processors : 1;
    // The option wins outright: the variable is then not even read, so a malformed value in it
    // goes unreported.
    if (options.test_threads) {
        threads = *options.test_threads;
    } else if (const auto text = env("QOR_TEST_THREADS")) {
        const auto from_variable = positive_variable("QOR_TEST_THREADS", *text);
        if (!from_variable) {
            return from_variable.error();
        }
        threads = from_variable.value();
    }
    // Applied last, after the variable has been checked, so that a wrong value is reported even
    // though its number would not be used.
    return options.run_in_main_thread ? 1 : threads;
}

// Capture is off under the option or when the variable holds anything but "0"; a variable set to
// the empty string therefore turns it off too.
bool resolve_capture(const Options& options, const EnvLookup& env) {
    const auto nocapture = env("QOR_TEST_NOCAPTURE");
    return !options.no_capture && !(nocapture && *nocapture != "0");
}

// The seed when the order is shuffled: --shuffle-seed, else QOR_TEST_SHUFFLE_SEED, else
// `fresh_seed` under --shuffle or QOR_TEST_SHUFFLE; none when the order is kept.
Expected<std::optional<std::uint64_t>> resolve_shuffle_seed(const Options& options,
                                                            const EnvLookup& env,
                                                            std::uint64_t fresh_seed) {
    const auto shuffle_var = env("QOR_TEST_SHUFFLE");
    const auto seed_var = env("QOR_TEST_SHUFFLE_SEED");
    // Being set is enough to be refused, whatever the value: QOR_TEST_SHUFFLE=0 is an error here
    // as well.
    if (!options.experimental) {
        for (const auto* name : {"QOR_TEST_SHUFFLE", "QOR_TEST_SHUFFLE_SEED"}) {
            if (env(name)) {
                return setting_error(fmt::format(
                    "the variable {} is only accepted in the experimental mode (--experimental)",
                    name));
            }
        }
    }
    // Returning before the variable is parsed means that a malformed QOR_TEST_SHUFFLE_SEED does
    // not matter when the option gives a seed.
    if (options.shuffle_seed) {
        return options.shuffle_seed;
    }
    // A seed alone asks for shuffling: it takes effect even when QOR_TEST_SHUFFLE is "0" or unset.
    if (seed_var) {
        const auto seed = parse_unsigned(*seed_var);
        if (!seed) {
            return setting_error(fmt::format(
                "QOR_TEST_SHUFFLE_SEED is set to `{}`; it should be a number", *seed_var));
        }
        return std::optional(seed.value());
    }
    if (options.shuffle || (shuffle_var && *shuffle_var != "0")) {
        return std::optional(fresh_seed);
    }
    // Without a seed, plan() leaves the tests in the order selection gave them.
    return std::optional<std::uint64_t>();
}

// The defaults, with the experimental mode's QOR_TEST_TIME_* variables on top.
Expected<TimeThresholds> resolve_thresholds(const Options& options, const EnvLookup& env) {
    TimeThresholds thresholds;
    // Outside the experimental mode the time variables are passed over without an error, unlike
    // the shuffle variables.
    if (!options.experimental) {
        return thresholds;
    }
    // Each name is paired with a pointer into the local `thresholds`, so the loop below overwrites
    // the defaults in place. A kind whose variable is unset keeps its default.
    const std::pair<const char*, TimeThreshold*> variables[] = {
        {"QOR_TEST_TIME_UNIT", &thresholds.unit},
        {"QOR_TEST_TIME_INTEGRATION", &thresholds.integration},
        {"QOR_TEST_TIME_DOCTEST", &thresholds.doc},
    };
    for (const auto& [name, target] : variables) {
        if (const auto text = env(name)) {
            const auto threshold = parse_threshold(name, *text);
            if (!threshold) {
                return threshold.error();
            }
            *target = threshold.value();
        }
    }
    return thresholds;
}

}  // namespace

// The order of the calls decides which error shows when several settings are wrong: threads, then
// the shuffle seed, then the time thresholds, then the shard.
Expected<Settings> resolve_settings(const Options& options, const EnvLookup& env,
                                    std::size_t processors, std::uint64_t fresh_seed) {
    Settings settings;
    const auto threads = resolve_threads(options, env, processors);
    if (!threads) {
        return threads.error();
    }
    settings.threads = threads.value();
    settings.capture = resolve_capture(options, env);
    const auto seed = resolve_shuffle_seed(options, env, fresh_seed);
    if (!seed) {
        return seed.error();
    }
    settings.shuffle_seed = seed.value();
    const auto thresholds = resolve_thresholds(options, env);
    if (!thresholds) {
        return thresholds.error();
    }
    settings.thresholds = thresholds.value();

    // The sharding protocol's variables belong to the build system that runs the test
    // and says so: set anywhere else (an exported shell, another CI) they would quietly
    // run a fraction of the tests, or write files nobody asked for.
    if (env("BAZEL_TEST") == "1") {
        auto shard = resolve_shard(env);
        if (!shard) {
            return shard.error();
        }
        settings.shard = shard.value();
        settings.xml_output_file = env("XML_OUTPUT_FILE");
    }
    // The no-color.org convention: present and not empty.
    const auto no_color = env("NO_COLOR");
    settings.no_color = no_color && !no_color->empty();
    return settings;
}

// Falls back to hardware_concurrency when the mask cannot be read. That may return 0, which
// resolve_threads turns into 1.
std::size_t available_processors() {
    // The affinity mask, not the machine: taskset and a container's cpuset narrow it.
    // The set grows until it holds every processor the system knows of.
    for (int count = CPU_SETSIZE; count <= (1 << 22); count *= 2) {
        // CPU_FREE is a macro, so a lambda wraps it as the deleter. Each pass frees its set before
        // the next, larger one is allocated.
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(
            CPU_ALLOC(count), [](cpu_set_t* s) { CPU_FREE(s); });
        if (!set) {
            break;
        }
        // The size in bytes of the allocated set, rounded up to whole mask words. Both the system
        // call and CPU_COUNT_S need it, as the set may be larger than a plain cpu_set_t.
        const std::size_t size = CPU_ALLOC_SIZE(count);
        if (::sched_getaffinity(0, size, set.get()) == 0) {
            return static_cast<std::size_t>(CPU_COUNT_S(size, set.get()));
        }
        // EINVAL is how the kernel reports a set too small for its mask, so the next pass tries
        // one twice as large, 2048 processors after 1024. A larger set would not cure other
        // errors.
        if (errno != EINVAL) {
            break;
        }
    }
    return std::thread::hardware_concurrency();
}

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        // The name is copied into a string because getenv needs a terminating null, which a
        // string_view does not promise.
        const char* value = std::getenv(std::string(name).c_str());
        // Unset and set to nothing stay distinct: the first gives no value, the second an empty
        // string, and resolve_capture treats them differently.
        if (value == nullptr) {
            return std::nullopt;
        }
        // Returned as a copy, since a later change to the environment may invalidate the pointer
        // from getenv.
        return std::string(value);
    };
}

}  // namespace harness::detail
