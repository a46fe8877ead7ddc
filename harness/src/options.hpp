#pragma once
// The harness's command line as a value, and its parser (a pure function).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/result.hpp"
#include "reporters/formats.hpp"

namespace harness::detail {

enum class ColorChoice { Auto, Always, Never };

struct Options {
    std::string program;               // shown in the usage line
    std::vector<std::string> filters;  // free arguments
    std::vector<std::string> skip;
    std::vector<std::string> tags;  // --tag
    std::vector<std::string> skip_tags;
    bool exact = false;
    bool list = false;
    bool help = false;
    bool ignored = false;
    bool include_ignored = false;
    bool test = false;
    bool bench = false;
    bool no_capture = false;
    bool show_output = false;
    std::optional<std::string> logfile;
    std::optional<std::string> out;  // the report's file instead of standard output
    std::optional<std::size_t> test_threads;
    const Format* format = &formats().front();
    ColorChoice color = ColorChoice::Auto;
    // Experimental mode and what only it accepts.
    bool experimental = false;
    bool fail_fast = false;
    bool report_time = false;
    bool ensure_time = false;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    bool run_in_main_thread = false;
    bool exclude_expect_failure = false;
};

// What an option does to Options: called once per occurrence, with the argument
// (empty for an option that takes none).
using Apply = Expected<void> (*)(Options& options, const std::string& argument);

// One option: how it is written, what the help says of it, and what it sets.
struct OptionRow {
    std::string_view name;           // long name, without dashes
    char short_name = 0;             // 0: none
    std::string_view argument = {};  // its name in the help; empty: the option takes none
    bool repeatable = false;
    bool experimental = false;  // accepted only in the experimental mode
    std::string_view help;
    Apply apply = nullptr;

    bool takes_argument() const { return !argument.empty(); }
};

// Every option, in the order of the help.
const std::vector<OptionRow>& option_rows();

// Parses `args` (program name first). The error's message is the text shown after
// "error: " (e.g. "Unrecognized option: 'frobnicate'").
Expected<Options> parse_command_line(const std::vector<std::string>& args);

// An unsigned decimal number; the error says why the text is not one.
Expected<std::uint64_t> parse_unsigned(std::string_view text);

// The --help text, ending in a line break: the usage line, a line per row of `rows`, and
// what the rows and `formats` say needs the experimental mode.
std::string help_text(std::string_view program, std::span<const OptionRow> rows,
                      std::span<const Format> formats);
// The same, for the harness's own tables (option_rows(), formats()).
std::string help_text(std::string_view program);

}  // namespace harness::detail
