// vesk: the plugin's command-line tool.

#include <unistd.h>

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "diagnostics.hpp"
#include "hook_idle.hpp"
#include "settings.hpp"
#include "version_remind.hpp"

namespace {

// hook-idle runs after every turn of the host: it must succeed, whatever happens.
int hook_idle(const std::vector<std::string>& extras, vesk::Diagnostics& diagnostics) {
    try {
        if (!extras.empty()) {
            diagnostics.report("hook-idle: ignoring " + std::to_string(extras.size()) +
                               " unexpected argument(s)");
        }
        vesk::run_hook_idle(vesk::settings_from(vesk::process_env), STDIN_FILENO, diagnostics);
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

}  // namespace

int main(int argc, char** argv) {
    // A reader that has gone away must not kill the hook before it exits 0.
    std::signal(SIGPIPE, SIG_IGN);
    vesk::StderrDiagnostics diagnostics;
    try {
        CLI::App app{"vesk: the plugin's hook and version tool"};
        app.set_version_flag("--version", "vesk " + std::string(vesk::build_version()));
        app.require_subcommand(1);

        auto* hook = app.add_subcommand("hook-idle", "Stop hook: announce a version change once");
        hook->allow_extras();

        std::string version;
        auto* remind =
            app.add_subcommand("version-remind", "Record VERSION as the last version seen");
        remind->add_option("version", version, "a semver version: MAJOR.MINOR.PATCH[-PRE][+BUILD]")
            ->required();

        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            // hook-idle must never fail, not even on a command line it does not expect.
            if (hook->parsed() && e.get_exit_code() != 0) {
                return hook_idle({}, diagnostics);
            }
            return app.exit(e);
        }
        if (hook->parsed()) {
            return hook_idle(hook->remaining(), diagnostics);
        }
        return version_remind(version, diagnostics);
    } catch (const std::exception& e) {
        diagnostics.report(std::string("internal error: ") + e.what());
    } catch (...) {
        diagnostics.report("internal error");
    }
    return 1;
}
