// vesk: the plugin's command-line tool.
//
// The command line is dispatched by hand: two subcommands need no parser library, and
// leaving one out keeps <iostream> and its start-up out of a hook that runs every turn.

#include <unistd.h>

#include <csignal>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "deadline.hpp"
#include "diagnostics.hpp"
#include "hook_idle.hpp"
#include "process_budget.hpp"
#include "settings.hpp"
#include "standard_descriptors.hpp"
#include "version_remind.hpp"

namespace {

// hook-idle runs after every turn of the host: it must succeed, whatever happens.
int hook_idle(const std::vector<std::string>& ignored, vesk::Deadline deadline,
              vesk::Diagnostics& diagnostics) {
    try {
        for (const std::string& argument : ignored) {
            diagnostics.report("hook-idle: ignoring unexpected argument " +
                               vesk::shortened_quote(argument));
        }
        vesk::run_hook_idle(vesk::settings_from(vesk::process_env), STDIN_FILENO, deadline,
                            diagnostics);
    } catch (const std::exception& e) {
        diagnostics.report(std::string("hook-idle: internal error: ") + e.what());
    } catch (...) {
        diagnostics.report("hook-idle: internal error");
    }
    return 0;
}

int version_remind(const std::string& version, vesk::Diagnostics& diagnostics) {
    try {
        return vesk::run_version_remind(vesk::settings_from(vesk::process_env), version,
                                        diagnostics);
    } catch (const std::exception& e) {
        diagnostics.report(std::string("version-remind: internal error: ") + e.what());
    } catch (...) {
        diagnostics.report("version-remind: internal error");
    }
    return 1;
}

void print(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed stderr must not become the lock file.
    vesk::open_standard_descriptors();
    // The budget counts from the start, so that the host's wait is bounded as a whole.
    const vesk::Deadline deadline = vesk::Clock::now() + vesk::HOOK_WAIT_BUDGET;
    // A reader that has gone away, or a file size limit, must not kill the hook before it
    // exits 0: the calls fail instead (EPIPE, EFBIG) and are reported.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    vesk::StderrDiagnostics diagnostics;
    try {
        const vesk::Invocation call =
            vesk::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        switch (call.action) {
            case vesk::Action::HookIdle:
                // Whatever the hook is blocked in, the host waits no longer than this.
                vesk::arm_process_budget(vesk::HOOK_PROCESS_BUDGET);
                return hook_idle(call.arguments, deadline, diagnostics);
            case vesk::Action::VersionRemind:
                return version_remind(call.arguments.front(), diagnostics);
            case vesk::Action::Print:
                print(call.text);
                return 0;
            case vesk::Action::UsageError:
                diagnostics.report(call.text);
                return 2;
        }
    } catch (const std::exception& e) {
        diagnostics.report(std::string("internal error: ") + e.what());
    } catch (...) {
        diagnostics.report("internal error");
    }
    return 1;
}
