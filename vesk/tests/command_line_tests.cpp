// The command line: dispatch, help and usage errors.

#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "command_line.hpp"
#include "harness/test.hpp"

namespace {

// Checks only what parse_command_line decides: the action, the arguments passed on and the text.
// No command is run.
QOR_TEST(dispatches_the_two_commands_and_names_usage_errors, .module = "command_line::tests",
         .kind = harness::TestKind::Unit) {
    using vesk::Action;
    struct Case {
        // What follows the program's name, so an empty list stands for a bare `vesk`.
        std::vector<std::string> arguments;
        Action action;
        std::vector<std::string> passed;  // the arguments handed to the command
        std::string text;                 // a part of the text printed or reported
    };
    // hook-idle passes on words and options it does not know, while version-remind refuses them. A
    // help option wins wherever it stands in these rows, and after "--" the word "-1" is an
    // argument and no option. "not-a-version" is accepted here because the version is judged
    // later, by run_version_remind, which reports it and returns 1.
    const Case cases[] = {
        {{"hook-idle"}, Action::HookIdle, {}, ""},
        {{"hook-idle", "extra", "--unknown"}, Action::HookIdle, {"extra", "--unknown"}, ""},
        {{"hook-idle", "--help"}, Action::Print, {}, "JSON payload on standard input"},
        {{"hook-idle", "x", "-h"}, Action::Print, {}, "VESK_ECHO_COMMUNE"},
        {{"version-remind", "1.2.3"}, Action::VersionRemind, {"1.2.3"}, ""},
        {{"version-remind", "not-a-version"}, Action::VersionRemind, {"not-a-version"}, ""},
        {{"version-remind", "--", "-1"}, Action::VersionRemind, {"-1"}, ""},
        {{"version-remind", "--help"}, Action::Print, {}, "Usage: vesk version-remind VERSION"},
        {{"--help"}, Action::Print, {}, "Usage: vesk COMMAND"},
        {{"--version"}, Action::Print, {}, "vesk 1.10.10\n"},
        {{}, Action::UsageError, {}, "missing command"},
        {{"frobnicate"}, Action::UsageError, {}, "unknown command \"frobnicate\""},
        {{"-x"}, Action::UsageError, {}, "unknown option \"-x\""},
        {{"version-remind"}, Action::UsageError, {}, "version-remind: missing argument VERSION"},
        {{"version-remind", "1.2.3", "4.5.6"},
         Action::UsageError,
         {},
         "version-remind: unexpected argument \"4.5.6\""},
        {{"version-remind", "--force", "1.2.3"},
         Action::UsageError,
         {},
         "version-remind: unknown option \"--force\""},
    };
    for (const Case& c : cases) {
        // Joined only to name the row in a failure message.
        const std::string line = fmt::format("{}", fmt::join(c.arguments, " "));
        const vesk::Invocation call = vesk::parse_command_line(c.arguments);
        // The enumerators are cast so that the check compares and shows plain numbers.
        QOR_CHECK_EQ(static_cast<int>(call.action), static_cast<int>(c.action), "[{}]", line);
        QOR_CHECK_EQ(call.arguments, c.passed, "[{}]", line);
        // Looks for a part, so the wording around it may change without breaking the row.
        QOR_CHECK_MSG(call.text.find(c.text) != std::string::npos, "[{}]: {} lacks {}", line,
                      harness::quoted(call.text), harness::quoted(c.text));
    }
}

}  // namespace
