#pragma once
// The harness's command line as a value, and its parser (a pure function).

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Parses `args` (program name first). The error's message is the text shown after
// "error: " (e.g. "Unrecognized option: 'frobnicate'").
Expected<Options> parse_command_line(const std::vector<std::string>& args);

// An unsigned decimal number; the error says why the text is not one.
Expected<std::uint64_t> parse_unsigned(std::string_view text);

// The --help text, ending in a line break.
std::string help_text(std::string_view program);

}  // namespace harness::detail
