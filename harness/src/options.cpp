// Command-line parsing in two steps: a generic scanner over the table of option rows,
// then each row applied to Options by the function it is bound to.
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "qor/text/display.hpp"

namespace harness::detail {
namespace {

// Every error of the command line is made here, so all of them carry the same kind, InvalidInput.
Error command_line_error(std::string message) {
    return Error::of(ErrorKind::InvalidInput, std::move(message));
}

// The member is a template argument, so each flag gets a plain function with the signature that a
// row's apply expects. The scanner passes an empty argument for a flag.
template <bool Options::*Member>
Expected<void> set_flag(Options& options, const std::string& /*argument*/) {
    options.*Member = true;
    return {};
}

// Uses the same lookup as --format, so both spellings end at the same table entry; only the check
// of the experimental mode is left out.
Expected<void> set_quiet(Options& options, const std::string& /*argument*/) {
    options.format = find_format("terse");
    return {};
}

// Called once per occurrence, in the order given, so the filters keep the order of the command
// line.
Expected<void> add_skip(Options& options, const std::string& filter) {
    options.skip.push_back(filter);
    return {};
}

// --tag and --skip-tag: a tag as a test's .tags holds them, else it could match none.
template <std::vector<std::string> Options::*Member>
Expected<void> add_tag(Options& options, const std::string& tag) {
    // Refused here with a message, because a tag that no test can carry would otherwise just
    // select or skip nothing. The option's name in the message follows from which member this
    // instantiation fills.
    if (!is_plain_name(tag)) {
        return command_line_error(fmt::format(
            "argument for --{} must be a tag of letters, digits, '_', '-' and '.' (was {})",
            Member == &Options::tags ? "tag" : "skip-tag", tag));
    }
    (options.*Member).push_back(tag);
    return {};
}

Expected<void> set_logfile(Options& options, const std::string& path) {
    options.logfile = path;
    return {};
}

Expected<void> set_out(Options& options, const std::string& path) {
    options.out = path;
    return {};
}

// Only a whole decimal number above 0 passes: "4" is stored, "-1" and "4x" fail in parse_unsigned,
// and "0" parses but is refused by the second check with its own message.
Expected<void> set_test_threads(Options& options, const std::string& text) {
    const auto count = parse_unsigned(text);
    if (!count) {
        return command_line_error(fmt::format(
            "argument for --test-threads must be a number > 0 (error: {})", count.error().message));
    }
    if (count.value() == 0) {
        return command_line_error("argument for --test-threads must not be 0");
    }
    options.test_threads = static_cast<std::size_t>(count.value());
    return {};
}

// The three words must match exactly, in lower case; "Always" is an error and leaves the setting
// untouched.
Expected<void> set_color(Options& options, const std::string& text) {
    if (text == "auto") {
        options.color = ColorChoice::Auto;
    } else if (text == "always") {
        options.color = ColorChoice::Always;
    } else if (text == "never") {
        options.color = ColorChoice::Never;
    } else {
        return command_line_error(
            fmt::format("argument for --color must be auto, always, or never (was {})", text));
    }
    return {};
}

// "pretty, terse, json or junit".
std::string format_names() {
    std::string names;
    const auto all = formats();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The separator is put before each name by its position: none before the first, " or "
        // before the last, a comma before the others. The first position is tested first, so a
        // table of one name gives that name alone.
        names += i == 0 ? "" : i + 1 == all.size() ? " or " : ", ";
        names += all[i].name;
    }
    return names;
}

// The one check of what only the experimental mode accepts, an option row and a format
// alike; `what` names it ("option `--shuffle`", "format `json`").
template <class Row>
Expected<void> allowed_in_mode(const Row& row, bool experimental_mode, std::string_view what) {
    // Works on any row type with an `experimental` member, which is why the caller passes the
    // words that name the row in the message.
    if (row.experimental && !experimental_mode) {
        return command_line_error(
            fmt::format("the {} is only accepted in the experimental mode (--experimental)", what));
    }
    return {};
}

Expected<void> set_format(Options& options, const std::string& text) {
    // An unknown name is reported before the mode is looked at, so a misspelt format never gets
    // the message about the experimental mode.
    const Format* format = find_format(text);
    if (format == nullptr) {
        return command_line_error(
            fmt::format("argument for --format must be {} (was {})", format_names(), text));
    }
    // Relies on options.experimental being final by now. apply() handles all flags before any
    // argument, so an experimental format is accepted even when --experimental stands after it on
    // the command line.
    if (auto allowed =
            allowed_in_mode(*format, options.experimental, fmt::format("format `{}`", text));
        !allowed) {
        return allowed;
    }
    options.format = format;
    return {};
}

Expected<void> set_shuffle_seed(Options& options, const std::string& text) {
    const auto seed = parse_unsigned(text);
    if (!seed) {
        return command_line_error(fmt::format(
            "argument for --shuffle-seed must be a number (error: {})", seed.error().message));
    }
    options.shuffle_seed = seed.value();
    return {};
}

// "pretty|terse|json|junit": the argument of --format in the help.
const std::string& format_argument() {
    // Built on the first call and kept until the process exits, so the option row may refer to the
    // text without owning it.
    static const std::string text = [] {
        std::string hint;
        for (const auto& format : formats()) {
            hint += hint.empty() ? "" : "|";
            hint += format.name;
        }
        return hint;
    }();
    return text;
}

// The help of --format: each format with its summary, the default and the experimental
// ones marked.
const std::string& format_help() {
    static const std::string text = [] {
        std::string help = "Configure formatting of output:";
        bool first = true;
        for (const auto& format : formats()) {
            // The default is marked by position alone: the first entry of the format table gets "
            // (default)", whatever its own flags say. Two formats a and b, the second
            // experimental, read "a = ... (default); b = ... (experimental)" after the colon.
            help += fmt::format("{} {} = {}{}", first ? "" : ";", format.name, format.summary,
                                first                 ? " (default)"
                                : format.experimental ? " (experimental)"
                                                      : "");
            first = false;
        }
        return help;
    }();
    return text;
}

}  // namespace

// The one table behind scanning, applying, checking the mode and printing the help, so a new
// option needs only a row here and a function to apply it. The order of the rows matters: it is
// the order of the help, the order in which options are applied within each pass, and it decides
// which of several errors is reported.
const std::vector<OptionRow>& option_rows() {
    // Built once and never copied afterwards: Scanned keeps pointers to these rows and compares
    // them by address, so a row must stay where it is for as long as the process runs.
    static const std::vector<OptionRow> rows = {
        {.name = "include-ignored",
         .help = "Run ignored and not ignored tests",
         .apply = set_flag<&Options::include_ignored>},
        {.name = "ignored", .help = "Run only ignored tests", .apply = set_flag<&Options::ignored>},
        {.name = "exclude-expect-failure",
         .experimental = true,
         .help = "Exclude tests that expect a failure",
         .apply = set_flag<&Options::exclude_expect_failure>},
        {.name = "test", .help = "Run tests and not benchmarks", .apply = set_flag<&Options::test>},
        {.name = "bench",
         .help = "Run benchmarks instead of tests",
         .apply = set_flag<&Options::bench>},
        {.name = "list",
         .help = "List all tests and benchmarks",
         .apply = set_flag<&Options::list>},
        {.name = "help",
         .short_name = 'h',
         .help = "Display this message",
         .apply = set_flag<&Options::help>},
        {.name = "logfile",
         .argument = "PATH",
         .help = "Write logs to the specified file (deprecated)",
         .apply = set_logfile},
        {.name = "no-capture",
         .help = "don't capture stdout/stderr of each task, allow printing directly",
         .apply = set_flag<&Options::no_capture>},
        {.name = "nocapture",
         .help = "Deprecated, use `--no-capture`",
         .apply = set_flag<&Options::no_capture>},
        {.name = "test-threads",
         .argument = "n_threads",
         .help = "Number of threads used for running tests in parallel",
         .apply = set_test_threads},
        {.name = "skip",
         .argument = "FILTER",
         .repeatable = true,
         .help = "Skip tests whose names contain FILTER (this flag can be used multiple times)",
         .apply = add_skip},
        {.name = "tag",
         .argument = "TAG",
         .repeatable = true,
         .help = "Run only tests tagged TAG (this flag can be used multiple times: any of them)",
         .apply = add_tag<&Options::tags>},
        {.name = "skip-tag",
         .argument = "TAG",
         .repeatable = true,
         .help = "Skip tests tagged TAG (this flag can be used multiple times)",
         .apply = add_tag<&Options::skip_tags>},
        {.name = "quiet",
         .short_name = 'q',
         .help = "Display one character per test instead of one line. Alias to --format=terse",
         .apply = set_quiet},
        {.name = "exact",
         .help = "Exactly match filters rather than by substring",
         .apply = set_flag<&Options::exact>},
        {.name = "color",
         .argument = "auto|always|never",
         .help = "Configure coloring of output: auto = colorize on a terminal when tests run one "
                 "at a time (default); always = always colorize output; never = never colorize "
                 "output",
         .apply = set_color},
        {.name = "format",
         .argument = format_argument(),
         .help = format_help(),
         .apply = set_format},
        {.name = "out",
         .short_name = 'o',
         .argument = "PATH",
         .help = "Write the report to PATH instead of standard output",
         .apply = set_out},
        {.name = "show-output",
         .help = "Show captured stdout of successful tests",
         .apply = set_flag<&Options::show_output>},
        {.name = "experimental",
         .help = "Enable the experimental mode and the options that only it accepts",
         .apply = set_flag<&Options::experimental>},
        {.name = "fail-fast",
         .experimental = true,
         .help = "Don't start new tests after the first failure",
         .apply = set_flag<&Options::fail_fast>},
        {.name = "report-time",
         .experimental = true,
         .help = "Show execution time of each test.",
         .apply = set_flag<&Options::report_time>},
        {.name = "ensure-time",
         .experimental = true,
         .help = "Treat excess of the test execution time limit as error.",
         .apply = set_flag<&Options::ensure_time>},
        {.name = "shuffle",
         .experimental = true,
         .help = "Run tests in random order",
         .apply = set_flag<&Options::shuffle>},
        {.name = "shuffle-seed",
         .argument = "SEED",
         .experimental = true,
         .help = "Run tests in random order; seed the random number generator with SEED",
         .apply = set_shuffle_seed},
        {.name = "run-in-main-thread",
         .experimental = true,
         .help = "Run every test on the main thread, one at a time",
         .apply = set_flag<&Options::run_in_main_thread>},
    };
    return rows;
}

namespace {

// Matches the whole name only; a shortened form such as "--no-cap" is not found. The pointer
// returned also serves as the option's identity in Scanned. Null when no row has the name.
const OptionRow* find_long(std::string_view name) {
    for (const auto& row : option_rows()) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

const OptionRow* find_short(char name) {
    for (const auto& row : option_rows()) {
        // 0 means that the row has no short name. Without the first test, a null character would
        // match the first such row.
        if (row.short_name != 0 && row.short_name == name) {
            return &row;
        }
    }
    return nullptr;
}

// What the scanner found: each occurrence of an option with its argument, in the order
// given, and the free arguments.
struct Scanned {
    // Each pointer refers to a row of option_rows(); the string is empty for an option that takes
    // no argument.
    std::vector<std::pair<const OptionRow*, std::string>> occurrences;
    std::vector<std::string> free;

    // Compares addresses, not names, so `row` must be an element of option_rows() and not a copy
    // of one.
    bool has(const OptionRow& row) const {
        return std::any_of(occurrences.begin(), occurrences.end(),
                           [&](const auto& occurrence) { return occurrence.first == &row; });
    }
    // Records one occurrence; `spelled` is the name as the user wrote it.
    Expected<void> record(const OptionRow& row, std::string_view spelled, std::string argument) {
        // Counts by row, not by spelling: "-q --quiet" is refused, and the message shows the
        // second spelling, "quiet". "--no-capture --nocapture" passes, because these are two rows
        // that set the same member.
        if (!row.repeatable && has(row)) {
            return command_line_error(fmt::format("Option '{}' given more than once", spelled));
        }
        occurrences.emplace_back(&row, std::move(argument));
        return {};
    }
};

// "--name", "--name=value" or "--name value"; `i` is moved past a taken argument.
Expected<void> scan_long(const std::vector<std::string>& args, std::size_t& i, Scanned& out) {
    // scan() sends only arguments that start with "--" and go on after it, so cutting two
    // characters is within range and leaves some text.
    const std::string_view body = std::string_view(args[i]).substr(2);
    const auto eq = body.find('=');
    // Only the first '=' separates: "--skip=a=b" gives the name "skip" and the value "a=b". With
    // no '=', find returns npos and the name is the whole body.
    const std::string_view name = body.substr(0, eq);
    const OptionRow* row = find_long(name);
    if (row == nullptr) {
        return command_line_error(fmt::format("Unrecognized option: '{}'", name));
    }
    std::string value;
    if (eq != std::string_view::npos) {
        // Any '=' after a flag is an error, even with nothing behind it, as in "--list=".
        if (!row->takes_argument()) {
            return command_line_error(fmt::format("Option '{}' does not take an argument", name));
        }
        // May be empty, as in "--out="; whether an empty value is acceptable is left to the
        // function that applies the row.
        value = std::string(body.substr(eq + 1));
    } else if (row->takes_argument()) {
        if (i + 1 >= args.size()) {
            return command_line_error(fmt::format("Argument to option '{}' missing", name));
        }
        // The next argument is taken whatever it looks like: "--skip --list" skips tests by the
        // text "--list" and lists nothing. `name` still views the argument before it, which
        // remains valid because args is not changed.
        value = args[++i];
    }
    return out.record(*row, name, std::move(value));
}

// A group of short options, e.g. "-hq"; one that takes an argument takes the rest of
// the group or, when that is empty, the next argument.
Expected<void> scan_short(const std::vector<std::string>& args, std::size_t& i, Scanned& out) {
    const std::string& arg = args[i];
    // Starts after the dash and handles one letter per round, so "-hq" records two options. An
    // error at a later letter still fails the whole command line.
    for (std::size_t j = 1; j < arg.size(); ++j) {
        const std::string spelled(1, arg[j]);
        const OptionRow* row = find_short(arg[j]);
        if (row == nullptr) {
            return command_line_error(fmt::format("Unrecognized option: '{}'", spelled));
        }
        std::string value;
        if (row->takes_argument()) {
            // Everything behind the letter is the value, with no separator removed: "-ofile" gives
            // "file", and "-o=file" gives "=file". Only when the letter ends the group is the next
            // argument used, as in "-qo file".
            if (j + 1 < arg.size()) {
                value = arg.substr(j + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return command_line_error(fmt::format("Argument to option '{}' missing", spelled));
            }
            // The rest of the group has been used as the value, so this ends the loop once the
            // option is recorded; otherwise the letters of the value would be read as options.
            j = arg.size();
        }
        if (auto recorded = out.record(*row, spelled, std::move(value)); !recorded) {
            return recorded;
        }
    }
    return {};
}

// Splits the arguments into options and free arguments without applying anything, and stops at the
// first error. Keeping this apart from apply() lets help and the experimental mode be decided from
// the whole command line first.
Expected<Scanned> scan(const std::vector<std::string>& args) {
    Scanned out;
    bool options_ended = false;
    // Starts at 1 because the first argument is the program's name. The scan functions move `i`
    // past a value they take, so the loop does not see it again.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" are too short to be options and count as free. After
        // "--" everything is free, a second "--" included.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            out.free.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // The second character decides: "--list" goes to the long scanner, "-q" to the short one.
        // The size check above makes sure that there is a second character.
        auto scanned = arg[1] == '-' ? scan_long(args, i, out) : scan_short(args, i, out);
        if (!scanned) {
            return scanned.error();
        }
    }
    return out;
}

// An experimental option outside the experimental mode; the first in table order. (An
// experimental format is checked when --format is applied, after the flags.)
Expected<void> check_experimental(const Scanned& scanned) {
    // The result of the lookup is used without a null test, so the "experimental" row must remain
    // in the table under this name.
    const bool experimental_mode = scanned.has(*find_long("experimental"));
    // Walks the table rather than the occurrences, so the same set of options gives the same
    // message in whatever order they were typed.
    for (const auto& row : option_rows()) {
        if (!scanned.has(row)) {
            continue;
        }
        if (auto allowed =
                allowed_in_mode(row, experimental_mode, fmt::format("option `--{}`", row.name));
            !allowed) {
            return allowed;
        }
    }
    return {};
}

// Flags first, so that an argument's check sees them all (--format sees
// --experimental, and wins over -q); then the arguments in table order.
Expected<void> apply(const Scanned& scanned, Options& options) {
    // The first pass takes the rows without an argument, the second those with one; each pass goes
    // through the whole table.
    for (const bool with_argument : {false, true}) {
        for (const auto& row : option_rows()) {
            if (row.takes_argument() != with_argument) {
                continue;
            }
            // Keeps the order of the command line within one row, so "--skip a --skip b" appends
            // a, then b. Only repeatable rows can occur more than once here.
            for (const auto& [occurred, argument] : scanned.occurrences) {
                if (occurred != &row) {
                    continue;
                }
                if (auto applied = row.apply(options, argument); !applied) {
                    return applied;
                }
            }
        }
        // Checked between the passes, when both flags are known and no argument has been applied:
        // with "--ignored --include-ignored --test-threads 0", this conflict is reported and not
        // the thread count.
        if (!with_argument && options.ignored && options.include_ignored) {
            return command_line_error(
                "the options --include-ignored and --ignored are mutually exclusive");
        }
    }
    return {};
}

// The width of the help's paragraphs.
constexpr std::size_t HELP_WIDTH = 79;

// `text` broken into lines of at most `width` characters at its spaces (a longer word
// keeps a line of its own), each line ending in a line break.
std::string wrapped(std::string_view text, std::size_t width) {
    // With a width of 5, "ab cd ef" first gives "ab cd", as 2 + 1 + 2 is exactly 5; "ef" would
    // make 8 and starts a new line. The width is counted in bytes, and an empty text gives just a
    // line break.
    std::string out;
    std::size_t line = 0;
    while (!text.empty()) {
        const auto space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // Removes the word together with the space behind it, or the whole rest when no space is
        // left, so the text shrinks in every round and the loop ends.
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        // The 1 stands for the space before the word. A word at the start of a line is never
        // moved, which is why one longer than the width is placed there uncut.
        if (line > 0 && line + 1 + word.size() > width) {
            out += '\n';
            line = 0;
        }
        if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    return out + '\n';
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The first item is tested before the last, so a single item gets no " and ".
        out += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

// "Experimental options (--a, --b and the x and y formats) need --experimental.": every
// option and format of the tables that only the experimental mode accepts.
std::string experimental_sentence(std::span<const OptionRow> rows,
                                  std::span<const Format> formats) {
    std::vector<std::string> named;
    for (const auto& row : rows) {
        if (row.experimental) {
            named.push_back(fmt::format("--{}", row.name));
        }
    }
    // Hides the function of the same name in this scope.
    std::vector<std::string> format_names;
    for (const auto& format : formats) {
        if (format.experimental) {
            format_names.emplace_back(format.name);
        }
    }
    // All formats together form one last item of the list. Options x and y with the one format z
    // give "--x, --y and the z format"; a second format w turns the end into "the z and w
    // formats".
    if (!format_names.empty()) {
        named.push_back(fmt::format("the {} format{}", listed(format_names),
                                    format_names.size() == 1 ? "" : "s"));
    }
    return fmt::format("Experimental options ({}) need --experimental.", listed(named));
}

}  // namespace

// Accepts digits only, and all of the text must be used: a sign, a space, "0x10" and "12a" are
// errors. The largest value is 18446744073709551615; one more is reported as too large.
Expected<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.empty()) {
        return command_line_error("empty text is not a number");
    }
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Tested before the check for leftover characters, so a number that is both too long and
    // followed by letters is reported as too large.
    if (ec == std::errc::result_out_of_range) {
        return command_line_error(fmt::format("number too large: {}", text));
    }
    // The second condition catches text that only begins with a number: for "12a", parsing
    // succeeds with 12 but stops at the "a", short of the end.
    if (ec != std::errc() || ptr != end) {
        return command_line_error(fmt::format("not a decimal number: {}", text));
    }
    return value;
}

// The steps run in a fixed order, and the first error ends them: scan, help, the check of the
// mode, then applying. The order decides which message a command line with several mistakes gets.
Expected<Options> parse_command_line(const std::vector<std::string>& args) {
    Options options;
    options.program = args.empty() ? std::string("...") : args.front();
    // Comes even before help, so an unknown option next to --help is still an error.
    auto scanned = scan(args);
    if (!scanned) {
        return scanned.error();
    }
    // Help comes before any check of what else was given.
    if (scanned.value().has(*find_long("help"))) {
        // Returns at once with only the program's name and this flag set; the other options keep
        // their defaults, even if they were given.
        options.help = true;
        return options;
    }
    // Before apply(), so an experimental option used without the mode is refused for that reason,
    // and its argument is not judged at all: "--shuffle-seed x" gets the message about the mode.
    if (auto allowed = check_experimental(scanned.value()); !allowed) {
        return allowed.error();
    }
    options.filters = scanned.value().free;
    if (auto applied = apply(scanned.value(), options); !applied) {
        return applied.error();
    }
    return options;
}

// Takes both tables as parameters, so the text follows whatever rows and formats it is given,
// including the closing sentence on the experimental ones.
std::string help_text(std::string_view program, std::span<const OptionRow> rows,
                      std::span<const Format> formats) {
    std::string out = fmt::format("Usage: {} [OPTIONS] [FILTERS...]\n\nOptions:\n",
                                  qor::text::display_form(program, qor::text::Layout::OneLine));
    for (const auto& row : rows) {
        // The four spaces are as wide as "-h, ", so the long names line up whether or not a row
        // has a short one.
        std::string flags = row.short_name != 0 ? fmt::format("-{}, ", row.short_name) : "    ";
        flags += fmt::format("--{}", row.name);
        if (row.takes_argument()) {
            flags += fmt::format(" {}", row.argument);
        }
        // Up to 30 characters share a line with their help: "--test-threads n_threads" with its
        // indent of four makes 28 and fits. Longer flags get a line of their own, and the padded
        // empty string on the next line puts the help in the same column as elsewhere.
        if (flags.size() > 30) {
            out += fmt::format("    {}\n    {:30} {}\n", flags, "", row.help);
        } else {
            out += fmt::format("    {:30} {}\n", flags, row.help);
        }
    }
    // This text is broken by hand, and its leading line break sets it apart from the options. The
    // defaults and variables it describes are not derived from the code, so it must be changed
    // together with them.
    out += R"(
Filters: a test runs when its name contains any FILTER (or equals one, with
--exact); with no FILTER every test runs. --skip FILTER then removes the tests
whose names contain FILTER (or equal it, with --exact). --tag TAG keeps only
the tests tagged TAG (any of the tags given), and --skip-tag TAG removes those
tagged TAG. A table test's rows are tests named {test}::{row}.

Tests run in parallel, each on a thread named after the test. The number of
tests running at once is the value of --test-threads, else of the variable
QOR_TEST_THREADS, else the number of processors this process may run on (its
CPU affinity). Use --test-threads 1 to run them one after the other.

Tests start in the order of the registry; with several threads their results
are reported in the order in which they finish.

The output that a test's thread writes to std::cout and std::cerr is captured
and shown only when the test fails (or, with --show-output, also when it
passes). --no-capture, or QOR_TEST_NOCAPTURE set to anything but "0", turns
capturing off.

)";
    // Wrapped at run time because the length of the first sentence depends on the tables; both
    // sentences are joined beforehand so that they flow as one paragraph.
    out += wrapped(experimental_sentence(rows, formats) +
                       " The thresholds of --report-time and --ensure-time come from "
                       "QOR_TEST_TIME_UNIT, QOR_TEST_TIME_INTEGRATION and QOR_TEST_TIME_DOCTEST, "
                       "each \"warn_ms,critical_ms\".",
                   HELP_WIDTH);
    return out;
}

// The help of the real command line, made from the same tables the parser uses, so the two cannot
// list different options.
std::string help_text(std::string_view program) {
    return help_text(program, option_rows(), formats());
}

}  // namespace harness::detail
