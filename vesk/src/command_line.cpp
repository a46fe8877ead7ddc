/*
 * Maps the arguments to an Invocation and does nothing else: no output, no exit and no recording
 * happens here. parse_command_line chooses by the first argument and passes the remainder to
 * hook_idle or version_remind, which apply different rules to it. Results that carry text are
 * built by print and usage_error, the others directly.
 */
#include "command_line.hpp"

#include <string_view>

#include "diagnostics.hpp"
#include "settings.hpp"

namespace vesk {
namespace {

// The help texts bring their own final line feed, as the version line does; the messages of
// usage_error have none.
constexpr std::string_view USAGE =
    "Usage: vesk COMMAND [ARGUMENTS]\n"
    "\n"
    "The plugin's hook and version tool.\n"
    "\n"
    "Commands:\n"
    "  hook-idle               the host's Stop hook: announce a version change once\n"
    "  version-remind VERSION  record VERSION as the last version seen\n"
    "\n"
    "Options:\n"
    "  -h, --help              show this help; after a command, that command's help\n"
    "  --version               show the tool's version\n"
    "\n"
    "Exit status: 0 on success, 1 when a command fails, 2 on a usage error.\n"
    "hook-idle always exits 0.\n";

constexpr std::string_view HOOK_IDLE_HELP =
    "Usage: vesk hook-idle\n"
    "\n"
    "The host's Stop hook, run after every turn. Reads a JSON payload on standard input:\n"
    "an object of which the members \"session_id\" (text) and \"stop_hook_active\"\n"
    "(boolean) are read and all others ignored. When the installed version differs from\n"
    "the last one seen, queues one message about the change in the spool of the\n"
    "session's perch, once. Prints nothing on standard output and always exits 0;\n"
    "problems go to standard error, unexpected arguments are reported and ignored.\n"
    "\n"
    "Environment:\n"
    "  QOR_HOME                  the tool's home, an absolute path (default: $HOME/.qor)\n"
    "  HOME                      the user's home, an absolute path, when QOR_HOME is unset\n"
    "  REZUZI_PLUGIN_ROOT        the plugin root, whose CHANGELOG.md is read\n"
    "  QOR_OVERRIDE_PKG_VERSION  the installed version (default: the tool's own)\n"
    "  VESK_ECHO_COMMUNE         \"1\": return at once (the hook runs in an echo commune)\n";

constexpr std::string_view VERSION_REMIND_HELP =
    "Usage: vesk version-remind VERSION\n"
    "\n"
    "Records VERSION, a semver version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]), as the\n"
    "last version seen, also when it is older than the one recorded.\n"
    "Exit status: 0 when recorded, 1 when VERSION is no semver version or cannot be\n"
    "recorded, 2 on a usage error.\n"
    "\n"
    "Environment:\n"
    "  QOR_HOME  the tool's home, an absolute path (default: $HOME/.qor)\n"
    "  HOME      the user's home, an absolute path, when QOR_HOME is unset\n";

constexpr std::string_view SEE_HELP = " (see vesk --help)";

bool is_help(std::string_view argument) {
    return argument == "-h" || argument == "--help";
}

// Writes nothing itself: the text travels in the Invocation, and the arguments stay empty.
Invocation print(std::string_view text) {
    return {Action::Print, {}, std::string(text)};
}

// Adds the pointer to the help in one place, so callers pass the bare problem.
Invocation usage_error(std::string message) {
    return {Action::UsageError, {}, std::move(message) + std::string(SEE_HELP)};
}

// Help wins wherever it stands: "hook-idle foo --help" gives the help text. Otherwise all
// arguments are handed on, options included, and no path here leads to a usage error.
Invocation hook_idle(const std::vector<std::string>& rest) {
    for (const std::string& argument : rest) {
        if (is_help(argument)) {
            return print(HOOK_IDLE_HELP);
        }
    }
    return {Action::HookIdle, rest, {}};
}

// Arguments are judged from left to right, and the first help or unknown option decides: "--help
// --bad" prints the help, "--bad --help" is a usage error.
Invocation version_remind(const std::vector<std::string>& rest) {
    std::vector<std::string> positional;
    bool options_end = false;
    for (const std::string& argument : rest) {
        // Only the first "--" is dropped. What follows is positional even when it starts with a
        // hyphen, so a second "--" or a "--help" after it counts as a VERSION.
        if (!options_end && argument == "--") {
            options_end = true;
        } else if (!options_end && is_help(argument)) {
            return print(VERSION_REMIND_HELP);
        } else if (!options_end && argument.size() > 1 && argument.front() == '-') {
            // A lone "-" does not get here: it is too short for an option and counts as
            // positional.
            return usage_error("version-remind: unknown option " + shortened_quote(argument));
        } else {
            positional.push_back(argument);
        }
    }
    // The count is checked only after the loop, so that a help option is honoured with no VERSION
    // or with too many: "version-remind 1.0.0 2.0.0 --help" still prints the help.
    if (positional.empty()) {
        return usage_error("version-remind: missing argument VERSION");
    }
    if (positional.size() > 1) {
        return usage_error("version-remind: unexpected argument " + shortened_quote(positional[1]));
    }
    // Exactly one argument is left, but whether it is a valid version has not been tested: "abc"
    // passes too.
    return {Action::VersionRemind, std::move(positional), {}};
}

}  // namespace

Invocation parse_command_line(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return usage_error("missing command: hook-idle or version-remind");
    }
    const std::string& command = arguments.front();
    // begin() + 1 is valid only because the empty case has returned above.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "hook-idle") {
        return hook_idle(rest);
    }
    if (command == "version-remind") {
        return version_remind(rest);
    }
    // From here on `rest` is not looked at, so "--version extra" prints the version without
    // complaint.
    if (is_help(command)) {
        return print(USAGE);
    }
    if (command == "--version") {
        return print("vesk " + std::string(build_version()) + "\n");
    }
    // The same length test as in version_remind: "-" and an empty argument are reported as unknown
    // commands, not as options.
    if (command.size() > 1 && command.front() == '-') {
        return usage_error("unknown option " + shortened_quote(command));
    }
    return usage_error("unknown command " + shortened_quote(command) +
                       ": expected hook-idle or version-remind");
}

}  // namespace vesk
