// The command line: its errors word for word, its interleaving, and help first.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "fixtures.hpp"
#include "harness/test.hpp"
#include "options.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;
using harness::TestDesc;

QOR_TEST(command_line_errors_are_reported_verbatim, .module = "options::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The message names the option without its dashes and without a value: --frob=1 is reported as
    // 'frob'. In a group such as -qx the known q passes and the message names x alone.
    const std::vector<Case> cases = {
        {argv_of({"--frobnicate"}), "Unrecognized option: 'frobnicate'"},
        {argv_of({"--frob=1"}), "Unrecognized option: 'frob'"},
        {argv_of({"-x"}), "Unrecognized option: 'x'"},
        {argv_of({"-qx"}), "Unrecognized option: 'x'"},
        {argv_of({"--test-threads"}), "Argument to option 'test-threads' missing"},
        {argv_of({"filter", "--skip"}), "Argument to option 'skip' missing"},
        {argv_of({"--exact", "a", "--exact"}), "Option 'exact' given more than once"},
        {argv_of({"-q", "-q"}), "Option 'q' given more than once"},
        {argv_of({"--color", "never", "--color=always"}), "Option 'color' given more than once"},
        {argv_of({"--list=yes"}), "Option 'list' does not take an argument"},
        {argv_of({"--ignored", "--include-ignored"}),
         "the options --include-ignored and --ignored are mutually exclusive"},
        {argv_of({"--test-threads", "0"}), "argument for --test-threads must not be 0"},
        {argv_of({"--test-threads", "abc"}),
         "argument for --test-threads must be a number > 0 (error: not a decimal number: abc)"},
        {argv_of({"--test-threads", "4x"}),
         "argument for --test-threads must be a number > 0 (error: not a decimal number: 4x)"},
        {argv_of({"--test-threads=-1"}),
         "argument for --test-threads must be a number > 0 (error: not a decimal number: -1)"},
        {argv_of({"--test-threads="}),
         "argument for --test-threads must be a number > 0 (error: empty text is not a number)"},
        {argv_of({"--test-threads", "99999999999999999999999"}),
         "argument for --test-threads must be a number > 0 (error: number too large: "
         "99999999999999999999999)"},
        // An option that takes an argument takes the next one, whatever it is.
        {argv_of({"--test-threads", "--list"}),
         "argument for --test-threads must be a number > 0 (error: not a decimal number: --list)"},
        {argv_of({"--color", "red"}),
         "argument for --color must be auto, always, or never (was red)"},
        {argv_of({"--format", "xml"}),
         "argument for --format must be pretty, terse, json or junit (was xml)"},
        {argv_of({"--format", "json"}),
         "the format `json` is only accepted in the experimental mode (--experimental)"},
        {argv_of({"--format=junit"}),
         "the format `junit` is only accepted in the experimental mode (--experimental)"},
        {argv_of({"--fail-fast"}),
         "the option `--fail-fast` is only accepted in the experimental mode (--experimental)"},
        {argv_of({"--shuffle-seed", "3"}),
         "the option `--shuffle-seed` is only accepted in the experimental mode (--experimental)"},
        {argv_of({"--run-in-main-thread"}),
         "the option `--run-in-main-thread` is only accepted in the experimental mode "
         "(--experimental)"},
        {argv_of({"--tag", "slow network"}),
         "argument for --tag must be a tag of letters, digits, '_', '-' and '.' (was slow "
         "network)"},
        {argv_of({"--tag=slow,db"}),
         "argument for --tag must be a tag of letters, digits, '_', '-' and '.' (was slow,db)"},
        {argv_of({"--skip-tag="}),
         "argument for --skip-tag must be a tag of letters, digits, '_', '-' and '.' (was )"},
        {argv_of({"--skip-tag"}), "Argument to option 'skip-tag' missing"},
        {argv_of({"--experimental", "--shuffle-seed", "x"}),
         "argument for --shuffle-seed must be a number (error: not a decimal number: x)"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_command_line(c.args);
        // This check has to end the test when parsing succeeded, because the next line reads an
        // error that exists only after a failure.
        QOR_CHECK_MSG(!parsed, "{} was accepted", fmt::join(c.args, " "));
        QOR_CHECK_EQ(parsed.error().message, c.message, "for {}", fmt::join(c.args, " "));
    }
}

QOR_TEST(command_line_accepts_interleaved_options_and_filters, .module = "options::tests",
         .kind = harness::TestKind::Unit) {
    // Filters and options may come in any order, and the value of --skip may be the next argument
    // or follow an equals sign. Here "x" belongs to --skip, so the filters are just "one" and
    // "two".
    const auto a = harness::expect(parse_command_line(
        argv_of({"one", "--exact", "--skip", "x", "two", "--skip=y", "--test-threads=3", "-q"})));
    QOR_CHECK(a.filters == (std::vector<std::string>{"one", "two"}));
    QOR_CHECK(a.skip == (std::vector<std::string>{"x", "y"}));
    QOR_CHECK(a.exact);
    // value_or(0) makes a missing option show up as 0 against 3, a readable failure instead of a
    // read from an empty optional.
    QOR_CHECK_EQ(a.test_threads.value_or(0), 3u);
    // No --format is given, so the terse format comes from -q.
    QOR_CHECK(a.format == find_format("terse"));

    // "--" ends the options; a lone "-" is a filter; the taken argument may look like one.
    const auto b = harness::expect(
        parse_command_line(argv_of({"--skip", "--exact", "-", "--", "--list", "-q"})));
    // --skip takes "--exact" as its value, which is why `exact` stays false below.
    QOR_CHECK(b.skip == (std::vector<std::string>{"--exact"}));
    // The "--" itself is dropped. The "--list" and "-q" behind it become filters, so `list` stays
    // false and the format stays at the default, pretty.
    QOR_CHECK(b.filters == (std::vector<std::string>{"-", "--list", "-q"}));
    QOR_CHECK(!b.exact && !b.list);
    QOR_CHECK(b.format == find_format("pretty"));

    // --format wins over -q; both spellings of no-capture may be given together.
    const auto c = harness::expect(
        parse_command_line(argv_of({"-q", "--format", "pretty", "--nocapture", "--no-capture"})));
    // -q alone would give terse, as the first case of this test shows.
    QOR_CHECK(c.format == find_format("pretty"));
    QOR_CHECK(c.no_capture);

    // Tags, each option repeatable, are no filters.
    const auto t = harness::expect(parse_command_line(
        argv_of({"--tag", "slow", "--skip-tag=db", "name", "--tag=net-1.x", "--skip-tag", "b"})));
    // Tags and skipped tags go into separate lists, each in command-line order. A tag may contain
    // '-' and '.', as net-1.x does.
    QOR_CHECK(t.tags == (std::vector<std::string>{"slow", "net-1.x"}));
    QOR_CHECK(t.skip_tags == (std::vector<std::string>{"db", "b"}));
    QOR_CHECK(t.filters == (std::vector<std::string>{"name"}));

    // --format=json, --shuffle-seed and --fail-fast are refused without --experimental, as the
    // table of errors above shows; with it, all three are taken.
    const auto d = harness::expect(parse_command_line(
        argv_of({"--experimental", "--format=json", "--shuffle-seed", "42", "--fail-fast"})));
    QOR_CHECK(d.format == find_format("json"));
    QOR_CHECK_EQ(d.shuffle_seed.value_or(0), 42u);
    QOR_CHECK(d.fail_fast);
}

QOR_TEST(help_comes_before_any_validation, .module = "options::tests",
         .kind = harness::TestKind::Unit) {
    // -qh is a group of two short options. --test-threads=0 is an error on its own, but a request
    // for help has to succeed even next to a wrong value.
    const auto grouped = harness::expect(parse_command_line(argv_of({"-qh", "--test-threads=0"})));
    QOR_CHECK(grouped.help);
    // An empty list lacks even the program's name, so "..." stands in for it.
    const auto empty = harness::expect(parse_command_line({}));
    QOR_CHECK_EQ(empty.program, "...");
    const std::string help = help_text("prog");
    QOR_CHECK_MSG(help.starts_with("Usage: prog [OPTIONS] [FILTERS...]\n"), "help: {}", help);
    // Some entries include the placeholder of the value or the short form, so the way a row is
    // written is checked along with its name.
    for (const char* option :
         {"--include-ignored", "--logfile PATH", "--test-threads n_threads", "-q, --quiet",
          "-h, --help", "--show-output", "--experimental", "--tag TAG", "--skip-tag TAG"}) {
        QOR_CHECK_MSG(help.find(option) != std::string::npos, "{} missing from help", option);
    }
    // The --format line is made from the list of formats.
    QOR_CHECK_MSG(help.find("    --format pretty|terse|json|junit\n"
                            "                                   Configure formatting of output: "
                            "pretty = one line per test (default); terse = one character per "
                            "test; json = one JSON object per event (experimental); junit = a "
                            "JUnit XML report (experimental)\n") != std::string::npos,
                  "help: {}", help);
}

// The paragraph of `help` that says what needs --experimental, on one line.
std::string experimental_paragraph(const std::string& help) {
    const auto begin = help.find("\nExperimental options (");
    // When the heading is missing, `begin` is npos and this search finds nothing either, so the
    // condition below covers both cases.
    const auto end = help.find("need --experimental.", begin);
    if (begin == std::string::npos || end == std::string::npos) {
        harness::fail(fmt::format("no paragraph on the experimental mode in {}", help));
    }
    // `begin` points at the line break before the heading. Adding 1 skips it, and the length,
    // shorter by the same 1, stops right before "need --experimental.".
    std::string paragraph = help.substr(begin + 1, end - begin - 1);
    // Line breaks become spaces, so the callers can search for a phrase without knowing where the
    // help text wraps.
    std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
    return paragraph;
}

QOR_TEST(help_names_what_needs_the_experimental_mode_from_the_tables, .module = "options::tests",
         .kind = harness::TestKind::Unit) {
    const std::string paragraph = experimental_paragraph(help_text("prog"));
    // Works in both directions: an experimental option must be named in the paragraph, and an
    // ordinary one must not be.
    for (const auto& row : option_rows()) {
        // The comma or space after the name marks its end. Without it, "--skip" would also be
        // found inside "--skip-tag".
        const bool named = paragraph.find(fmt::format("--{},", row.name)) != std::string::npos ||
                           paragraph.find(fmt::format("--{} ", row.name)) != std::string::npos;
        // A soft check lets the loop go on, so one run reports every row that disagrees.
        QOR_SOFT_CHECK_EQ(named, row.experimental, "--{} in {}", row.name,
                          harness::quoted(paragraph));
    }
    for (const auto& format : formats()) {
        // A space on both sides fits a list of two names joined by "and". With three, a comma
        // follows the first, as in "json, junit and tap" in the next test.
        const bool named = paragraph.find(fmt::format(" {} ", format.name)) != std::string::npos;
        QOR_SOFT_CHECK_EQ(named, format.experimental, "{} in {}", format.name,
                          harness::quoted(paragraph));
    }
}

QOR_TEST(a_row_added_to_the_tables_is_in_the_help, .module = "options::tests",
         .kind = harness::TestKind::Unit) {
    // Works on copies of the tables, so the added rows reach help_text through its arguments and
    // the real tables stay as they are.
    std::vector<OptionRow> rows(option_rows().begin(), option_rows().end());
    rows.push_back({.name = "frobnicate", .experimental = true, .help = "Frobnicate the tests"});
    // The counterpart to "frobnicate": a row that is not marked experimental must stay out of the
    // paragraph.
    rows.push_back({.name = "plainly", .help = "Not experimental"});
    std::vector<Format> more(formats().begin(), formats().end());
    more.push_back({.name = "tap", .summary = "TAP", .experimental = true});
    const std::string help = help_text("prog", rows, more);
    // The name column is 30 characters wide. "    --frobnicate" takes 16 of them and is padded
    // with 14 spaces, so the description starts after 4 + 30 + 1 = 35 characters. The inner four
    // spaces fill the place that "-q, " has in "-q, --quiet".
    QOR_CHECK_MSG(help.find(fmt::format("    {:30} Frobnicate the tests\n", "    --frobnicate")) !=
                      std::string::npos,
                  "help: {}", help);
    const std::string paragraph = experimental_paragraph(help);
    // The new format joins the end of the list, so the wording has to change with the number of
    // names: commas between the earlier ones and "and" before the last.
    QOR_CHECK_MSG(paragraph.find("--frobnicate") != std::string::npos &&
                      paragraph.find("the json, junit and tap formats") != std::string::npos &&
                      paragraph.find("plainly") == std::string::npos,
                  "{}", paragraph);
    // The program's name is outside text too.
    QOR_CHECK_MSG(help_text("a\x1b]0;x\x07"
                            "b")
                      .starts_with("Usage: a\\x1b]0;x\\x07b [OPTIONS]"),
                  "{}",
                  harness::quoted(help_text("a\x1b]0;x\x07"
                                            "b")
                                      .substr(0, 40)));
}

}  // namespace
