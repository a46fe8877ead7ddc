// Command-line parsing in two steps: a generic option scanner over a fixed table,
// then the harness's interpretation and validation of what it found.
#include "options.hpp"

#include <array>
#include <charconv>
#include <map>
#include <system_error>

#include <fmt/format.h>

namespace harness::runner {
namespace {

struct OptionDef {
    std::string_view name;  // long name, without dashes
    char short_name = 0;    // 0: none
    bool takes_argument = false;
    bool repeatable = false;
    bool experimental = false;
    std::string_view argument_hint = {};
    std::string_view description = {};
};

constexpr std::array<OptionDef, 24> OPTION_TABLE{{
    {"include-ignored", 0, false, false, false, {}, "Run ignored and not ignored tests"},
    {"ignored", 0, false, false, false, {}, "Run only ignored tests"},
    {"exclude-expect-failure", 0, false, false, true, {}, "Exclude tests that expect a failure"},
    {"test", 0, false, false, false, {}, "Run tests and not benchmarks"},
    {"bench", 0, false, false, false, {}, "Run benchmarks instead of tests"},
    {"list", 0, false, false, false, {}, "List all tests and benchmarks"},
    {"help", 'h', false, false, false, {}, "Display this message"},
    {"logfile", 0, true, false, false, "PATH", "Write logs to the specified file (deprecated)"},
    {"no-capture",
     0,
     false,
     false,
     false,
     {},
     "don't capture stdout/stderr of each task, allow printing directly"},
    {"nocapture", 0, false, false, false, {}, "Deprecated, use `--no-capture`"},
    {"test-threads", 0, true, false, false, "n_threads",
     "Number of threads used for running tests in parallel"},
    {"skip", 0, true, true, false, "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {"quiet",
     'q',
     false,
     false,
     false,
     {},
     "Display one character per test instead of one line. Alias to --format=terse"},
    {"exact", 0, false, false, false, {}, "Exactly match filters rather than by substring"},
    {"color", 0, true, false, false, "auto|always|never",
     "Configure coloring of output: auto = colorize on a terminal when tests run one at a "
     "time (default); always = always colorize output; never = never colorize output"},
    {"format", 0, true, false, false, "pretty|terse|json|junit",
     "Configure formatting of output: pretty = one line per test (default); terse = one "
     "character per test; json = one JSON object per event (experimental); junit = a JUnit "
     "XML report (experimental)"},
    {"show-output", 0, false, false, false, {}, "Show captured stdout of successful tests"},
    {"experimental",
     0,
     false,
     false,
     false,
     {},
     "Enable the experimental mode and the options that only it accepts"},
    {"fail-fast", 0, false, false, true, {}, "Don't start new tests after the first failure"},
    {"report-time", 0, false, false, true, {}, "Show execution time of each test."},
    {"ensure-time",
     0,
     false,
     false,
     true,
     {},
     "Treat excess of the test execution time limit as error."},
    {"shuffle", 0, false, false, true, {}, "Run tests in random order"},
    {"shuffle-seed", 0, true, false, true, "SEED",
     "Run tests in random order; seed the random number generator with SEED"},
    {"run-in-main-thread",
     0,
     false,
     false,
     true,
     {},
     "Run every test on the main thread, one at a time"},
}};

const OptionDef* find_long(std::string_view name) {
    for (const auto& def : OPTION_TABLE) {
        if (def.name == name) {
            return &def;
        }
    }
    return nullptr;
}

const OptionDef* find_short(char name) {
    for (const auto& def : OPTION_TABLE) {
        if (def.short_name != 0 && def.short_name == name) {
            return &def;
        }
    }
    return nullptr;
}

Error command_line_error(std::string message) {
    return Error::other("CommandLine", std::move(message));
}

// What the scanner found: the values of each option by long name, and free arguments.
struct Scanned {
    std::map<std::string_view, std::vector<std::string>> values;
    std::vector<std::string> free;

    bool has(std::string_view name) const { return values.contains(name); }
    const std::string* value(std::string_view name) const {
        const auto it = values.find(name);
        return it == values.end() || it->second.empty() ? nullptr : &it->second.front();
    }
};

Expected<Scanned> scan(const std::vector<std::string>& args) {
    Scanned out;
    bool options_ended = false;
    std::map<std::string_view, int> seen;

    // Records one occurrence; `spelled` is the name as the user wrote it.
    auto record = [&](const OptionDef& def, std::string_view spelled,
                      std::string value) -> std::optional<Error> {
        if (seen[def.name]++ > 0 && !def.repeatable) {
            return command_line_error(fmt::format("Option '{}' given more than once", spelled));
        }
        auto& values = out.values[def.name];
        if (def.takes_argument) {
            values.push_back(std::move(value));
        }
        return std::nullopt;
    };

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            out.free.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg[1] == '-') {
            const std::string_view body = std::string_view(arg).substr(2);
            const auto eq = body.find('=');
            const std::string_view name = body.substr(0, eq);
            const OptionDef* def = find_long(name);
            if (def == nullptr) {
                return command_line_error(fmt::format("Unrecognized option: '{}'", name));
            }
            std::string value;
            if (eq != std::string_view::npos) {
                if (!def->takes_argument) {
                    return command_line_error(
                        fmt::format("Option '{}' does not take an argument", name));
                }
                value = std::string(body.substr(eq + 1));
            } else if (def->takes_argument) {
                if (i + 1 >= args.size()) {
                    return command_line_error(fmt::format("Argument to option '{}' missing", name));
                }
                value = args[++i];
            }
            if (auto error = record(*def, name, std::move(value))) {
                return *error;
            }
            continue;
        }
        // A group of short options, e.g. "-hq"; one that takes an argument takes the
        // rest of the group or, when that is empty, the next argument.
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const char c = arg[j];
            const OptionDef* def = find_short(c);
            const std::string spelled(1, c);
            if (def == nullptr) {
                return command_line_error(fmt::format("Unrecognized option: '{}'", spelled));
            }
            std::string value;
            if (def->takes_argument) {
                if (j + 1 < arg.size()) {
                    value = arg.substr(j + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    return command_line_error(
                        fmt::format("Argument to option '{}' missing", spelled));
                }
                j = arg.size();
            }
            if (auto error = record(*def, spelled, std::move(value))) {
                return *error;
            }
        }
    }
    return out;
}

}  // namespace

Expected<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.empty()) {
        return command_line_error("empty text is not a number");
    }
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range) {
        return command_line_error(fmt::format("number too large: {}", text));
    }
    if (ec != std::errc() || ptr != end) {
        return command_line_error(fmt::format("not a decimal number: {}", text));
    }
    return value;
}

Expected<Options> parse_command_line(const std::vector<std::string>& args) {
    Options options;
    options.program = args.empty() ? std::string("...") : args.front();

    auto scanned = scan(args);
    if (!scanned) {
        return scanned.error();
    }
    const Scanned& s = scanned.value();

    options.help = s.has("help");
    if (options.help) {
        return options;
    }

    options.experimental = s.has("experimental");
    if (!options.experimental) {
        for (const auto& def : OPTION_TABLE) {
            if (def.experimental && s.has(def.name)) {
                return command_line_error(
                    fmt::format("the option `--{}` is only accepted in the experimental mode "
                                "(--experimental)",
                                def.name));
            }
        }
    }

    options.filters = s.free;
    if (s.has("skip")) {
        options.skip = s.values.at("skip");
    }
    options.exact = s.has("exact");
    options.list = s.has("list");
    options.ignored = s.has("ignored");
    options.include_ignored = s.has("include-ignored");
    options.test = s.has("test");
    options.bench = s.has("bench");
    options.no_capture = s.has("no-capture") || s.has("nocapture");
    options.show_output = s.has("show-output");
    options.fail_fast = s.has("fail-fast");
    options.report_time = s.has("report-time");
    options.ensure_time = s.has("ensure-time");
    options.shuffle = s.has("shuffle");
    options.run_in_main_thread = s.has("run-in-main-thread");
    options.exclude_expect_failure = s.has("exclude-expect-failure");
    if (const auto* path = s.value("logfile")) {
        options.logfile = *path;
    }

    if (options.ignored && options.include_ignored) {
        return command_line_error(
            "the options --include-ignored and --ignored are mutually exclusive");
    }

    if (const auto* text = s.value("test-threads")) {
        const auto count = parse_unsigned(*text);
        if (!count) {
            return command_line_error(
                fmt::format("argument for --test-threads must be a number > 0 (error: {})",
                            count.error().message));
        }
        if (count.value() == 0) {
            return command_line_error("argument for --test-threads must not be 0");
        }
        options.test_threads = static_cast<std::size_t>(count.value());
    }

    if (const auto* text = s.value("color")) {
        if (*text == "auto") {
            options.color = ColorChoice::Auto;
        } else if (*text == "always") {
            options.color = ColorChoice::Always;
        } else if (*text == "never") {
            options.color = ColorChoice::Never;
        } else {
            return command_line_error(
                fmt::format("argument for --color must be auto, always, or never (was {})", *text));
        }
    }

    options.format = s.has("quiet") ? Format::Terse : Format::Pretty;
    if (const auto* text = s.value("format")) {
        if (*text == "pretty") {
            options.format = Format::Pretty;
        } else if (*text == "terse") {
            options.format = Format::Terse;
        } else if (*text == "json" || *text == "junit") {
            if (!options.experimental) {
                return command_line_error(fmt::format(
                    "the format `{}` is only accepted in the experimental mode (--experimental)",
                    *text));
            }
            options.format = *text == "json" ? Format::Json : Format::Junit;
        } else {
            return command_line_error(fmt::format(
                "argument for --format must be pretty, terse, json or junit (was {})", *text));
        }
    }

    if (const auto* text = s.value("shuffle-seed")) {
        const auto seed = parse_unsigned(*text);
        if (!seed) {
            return command_line_error(fmt::format(
                "argument for --shuffle-seed must be a number (error: {})", seed.error().message));
        }
        options.shuffle_seed = seed.value();
    }
    return options;
}

std::string help_text(std::string_view program) {
    std::string out = fmt::format("Usage: {} [OPTIONS] [FILTERS...]\n\nOptions:\n", program);
    for (const auto& def : OPTION_TABLE) {
        std::string flags = def.short_name != 0 ? fmt::format("-{}, ", def.short_name) : "    ";
        flags += fmt::format("--{}", def.name);
        if (def.takes_argument) {
            flags += fmt::format(" {}", def.argument_hint);
        }
        if (flags.size() > 30) {
            out += fmt::format("    {}\n    {:30} {}\n", flags, "", def.description);
        } else {
            out += fmt::format("    {:30} {}\n", flags, def.description);
        }
    }
    out += R"(
Filters: a test runs when its name contains any FILTER (or equals one, with
--exact); with no FILTER every test runs. --skip FILTER then removes the tests
whose names contain FILTER (or equal it, with --exact).

Tests run in parallel, each on a thread named after the test. The number of
tests running at once is the value of --test-threads, else of the variable
QOR_TEST_THREADS, else the number of logical processors. Use --test-threads 1
to run them one after the other.

Tests start in the order of the registry; with several threads their results
are reported in the order in which they finish.

The output that a test's thread writes to std::cout and std::cerr is captured
and shown only when the test fails (or, with --show-output, also when it
passes). --no-capture, or QOR_TEST_NOCAPTURE set to anything but "0", turns
capturing off.

Experimental options (--fail-fast, --report-time, --ensure-time, --shuffle,
--shuffle-seed, --run-in-main-thread, --exclude-expect-failure and the json
and junit formats) need --experimental. The thresholds of --report-time and
--ensure-time come from QOR_TEST_TIME_UNIT, QOR_TEST_TIME_INTEGRATION and
QOR_TEST_TIME_DOCTEST, each "warn_ms,critical_ms".
)";
    return out;
}

}  // namespace harness::runner
