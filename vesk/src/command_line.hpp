#pragma once
// The command line: two subcommands, their help and the tool's version.

#include <string>
#include <vector>

namespace vesk {

enum class Action {
    HookIdle,       // arguments: the unexpected ones, reported and ignored
    VersionRemind,  // arguments: the version, alone
    Print,          // text: help or version, for standard output; exit 0
    UsageError,     // text: what is wrong, for standard error; exit 2
};

struct Invocation {
    Action action = Action::UsageError;
    std::vector<std::string> arguments;
    std::string text;
};

// `arguments` are those after the program name. hook-idle never fails on its command
// line, since the host must never see the hook break; anything else that does not fit
// is a usage error that names the problem.
Invocation parse_command_line(const std::vector<std::string>& arguments);

}  // namespace vesk
