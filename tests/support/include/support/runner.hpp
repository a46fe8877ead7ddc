#pragma once
// Running one command to its end: the child, its fed stdin and its captured output.

#include <string>

#include "harness/result.hpp"
#include "support/command.hpp"
#include "support/exit_status.hpp"

namespace support {

struct CommandOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Runs the command to its end: all three streams piped (and no other descriptor
// passed on), the payload fed and stdin closed, stdout and stderr read concurrently,
// no time limit. An error when the child cannot be started or waited for.
harness::Expected<CommandOutput> run_output(const VeskCommand& command);

}  // namespace support
