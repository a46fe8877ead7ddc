// The version-change scenarios of vesk: each test builds a sandbox, lays the
// tool's files in it, runs one vesk child and checks what the child left behind.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fixtures/version_change_message.hpp"
#include "harness/main.hpp"
#include "harness/test.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/probes.hpp"
#include "support/runner.hpp"
#include "support/sandbox.hpp"
#include "support/scenario_frame.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view INSTALLED_VERSION = "1.10.10";

// Hook payloads, byte for byte as the host would send them.
constexpr std::string_view SESSION_PAYLOAD = R"({"session_id":"test-session"})";
constexpr std::string_view EMPTY_PAYLOAD = "{}";
constexpr std::string_view STOP_HOOK_ACTIVE_PAYLOAD =
    R"({"session_id":"test-session","stop_hook_active":true})";
constexpr std::string_view LIVE_SESSION_PAYLOAD = R"({"session_id":"test-session-live"})";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Only A to Z change.
std::string ascii_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// Text the tool wrote (a body, the sentinel, a name it gave a folder) as a message
// quotes it: what would steer the terminal is shown escaped.
std::string shown(std::string_view text) {
    return support::escape_terminal_controls(support::lossy_text(text));
}

// A change is due: the changelog, and a sentinel one version behind the installed
// one. Perches, where a test has them, are laid before.
void lay_due_change(const fs::path& home,
                    std::source_location where = std::source_location::current()) {
    support::write_changelog(home, where);
    support::write_sentinel(home, "1.10.9", where);
}

// Runs `vesk hook-idle` with `payload` on stdin and `extra_env` on top of the hook's
// environment. The command is dropped on return, so the caller only holds the output
// when it asserts.
support::CommandOutput run_hook(const fs::path& home, std::string_view payload,
                                std::span<const support::EnvChange> extra_env = {},
                                std::source_location where = std::source_location::current()) {
    auto command = support::hook_idle_cmd(home, where);
    command.env_changes.insert(command.env_changes.end(), extra_env.begin(), extra_env.end());
    command.set_payload(payload);
    return harness::expect(support::run_output(command), "vesk hook-idle subprocess", where);
}

// Runs `vesk version-remind [version]`.
support::CommandOutput run_version_remind(
    const fs::path& home, std::optional<std::string_view> version,
    std::source_location where = std::source_location::current()) {
    const auto command = support::version_remind_cmd(home, version, where);
    return harness::expect(support::run_output(command), "vesk version-remind subprocess", where);
}

// Runs the checks of what one run of the tool left. When the tool was killed by a
// signal, a failed check gains a line that says so after its own message: the
// message alone would judge a tool that never finished.
template <class Checks>
void check_run(const support::CommandOutput& output, Checks&& checks) {
    try {
        std::forward<Checks>(checks)();
    } catch (const harness::Failure& failure) {
        const auto signal = output.status.signal_name();
        if (!signal) {
            throw;
        }
        throw harness::Failure(
            fmt::format("{}\nnote: the tool did not exit: it was killed by signal {}",
                        failure.message(), *signal),
            failure.where());
    }
}

// Standard output must be empty once white space is trimmed; otherwise the check fails
// with "{message}; got: " and the whole decoded output.
void check_no_stdout(const support::CommandOutput& output, std::string_view message,
                     std::source_location where = std::source_location::current()) {
    if (!support::is_blank(output.stdout_bytes)) {
        harness::fail(
            fmt::format("{}; got: {}", message, support::shown_output(output.stdout_bytes)), where);
    }
}

// The folders directly under <home>/veskery, none when there is no such folder. One that
// cannot be listed fails the test with `message`: a perch in it may hold what the check
// looks for.
std::vector<fs::path> perch_folders(const fs::path& home, std::string_view message,
                                    std::source_location where = std::source_location::current()) {
    return support::require_readable(support::subdirectories(home / "veskery"),
                                     std::string(message), where)
        .value_or(std::vector<fs::path>{});
}

}  // namespace

// ---- a version change is announced in the session's own perch ----

QOR_TEST(single_step_mismatch_emits_block) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::make_perch(home, "test-vesk");
    lay_due_change(home);
    const auto output = run_hook(home, SESSION_PAYLOAD);

    check_run(output, [&] {
        QOR_CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
        check_no_stdout(output,
                        "Stop hook must produce no stdout (transport changed to spool, "
                        "hotfix-260517-6om)");
        const auto body =
            support::require_value(support::latest_version_change_body(home, "test-vesk"),
                                   "version-change message must be in spool");
        for (const std::string_view part : {"<qor-version-changelog>", "<old>1.10.9</old>",
                                            "<new>1.10.10</new>", "<step_count>1</step_count>"}) {
            QOR_CHECK_MSG(contains(body, part), "got: {}", shown(body));
        }
        const auto sentinel =
            support::require_value(support::read_sentinel(home), "sentinel must still exist");
        QOR_CHECK_MSG(contains(sentinel, "1.10.10"),
                      "sentinel must be rewritten to NEW version; got: {}", shown(sentinel));
    });
}

QOR_TEST(multi_step_mismatch_emits_block_with_step_count) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::make_perch(home, "test-vesk");
    support::write_changelog(home);
    support::write_sentinel(home, "1.10.5");
    const auto output = run_hook(home, SESSION_PAYLOAD);

    check_run(output, [&] {
        QOR_CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
        check_no_stdout(output, "Stop hook must produce no stdout (hotfix-260517-6om)");
        const auto body =
            support::require_value(support::latest_version_change_body(home, "test-vesk"),
                                   "version-change message must be in spool");
        QOR_CHECK_MSG(contains(body, "<step_count>5</step_count>"),
                      "expected step_count=5; got: {}", shown(body));
    });
}

QOR_TEST(step_count_floors_to_one_when_changelog_missing_new_entry) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::make_perch(home, "test-vesk");
    support::write_fixture_file(home / "CHANGELOG.md", support::SHORT_CHANGELOG_FIXTURE);
    support::write_sentinel(home, "1.10.9");
    const auto output = run_hook(home, SESSION_PAYLOAD);

    check_run(output, [&] {
        QOR_CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
        const auto body =
            support::require_value(support::latest_version_change_body(home, "test-vesk"),
                                   "version-change message must be in spool");
        QOR_CHECK_MSG(contains(body, "<step_count>1</step_count>"),
                      "step_count must floor to 1 (defect 1); got: {}", shown(body));
        QOR_CHECK_MSG(!contains(body, "<step_count>0</step_count>"),
                      "step_count must NEVER render 0 for a real transition; got: {}", shown(body));
        QOR_CHECK_EQ(support::version_change_count(home, "test-vesk"), 1,
                     "exactly one version-change row expected");
    });
}

// ---- nothing to announce: first sight of a version ----

QOR_TEST(first_install_silent_writes_sentinel) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::make_perch(home, "test-vesk");
    support::write_changelog(home);
    const auto output = run_hook(home, SESSION_PAYLOAD);
    const auto stdout_text = support::shown_output(output.stdout_bytes);
    const auto stderr_text = support::shown_output(output.stderr_bytes);

    check_run(output, [&] {
        QOR_CHECK_MSG(output.status.success(), "exit non-zero: {} stderr={} stdout={}",
                      output.status, stderr_text, stdout_text);
        QOR_CHECK_MSG(support::is_blank(output.stdout_bytes),
                      "first-install must produce empty stdout (hotfix-260517-6om); got stdout: "
                      "{} stderr: {}",
                      stdout_text, stderr_text);
        QOR_CHECK_EQ(support::version_change_count(home, "test-vesk"), 0,
                     "first-install must not enqueue version-change rows");
        const auto sentinel = support::require_value(
            support::read_sentinel(home),
            fmt::format("sentinel must be created; perch dir exists? stderr={} stdout={}",
                        stderr_text, stdout_text));
        QOR_CHECK_MSG(contains(sentinel, "1.10.10"),
                      "sentinel must contain current version; got: {}", shown(sentinel));
    });
}

QOR_TEST(sentinel_equal_no_emit) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::make_perch(home, "test-vesk");
    support::write_changelog(home);
    support::write_sentinel(home, "1.10.10");
    const auto before = support::expect_value(support::read_sentinel(home));
    const auto output = run_hook(home, SESSION_PAYLOAD);

    check_run(output, [&] {
        QOR_CHECK(output.status.success());
        check_no_stdout(output, "match must produce no stdout (hotfix-260517-6om)");
        QOR_CHECK_EQ(support::version_change_count(home, "test-vesk"), 0,
                     "match must not enqueue a version-change row");
        const auto after = support::expect_value(support::read_sentinel(home));
        QOR_CHECK_EQ(before, after, "sentinel must be unchanged");
    });
}

namespace {

// One case of a sentinel that names no version: laid raw, then the hook runs once.
struct MalformedSentinelCase {
    std::string_view raw_sentinel;
    std::string_view garbage;  // the part that must never reach stdout
    std::string_view subject;  // how the messages name the sentinel
    bool garbage_must_leave_sentinel;
};

// A version that is a shell substitution (valid JSON), and text that is not JSON at all.
constexpr MalformedSentinelCase MALFORMED_SENTINEL_CASES[] = {
    {R"json({"version":"$(echo pwned)"})json", "$(echo pwned)", "malformed sentinel", true},
    {"not-json-at-all-just-garbage", "not-json-at-all-just-garbage", "malformed JSON sentinel",
     false},
};

// A complete frame of its own: lock, sandbox and guard are released when it returns.
void run_malformed_sentinel_case(const MalformedSentinelCase& c) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::make_perch(home, "test-vesk");
    support::write_changelog(home);
    support::write_raw_sentinel(home, c.raw_sentinel);
    const auto output = run_hook(home, SESSION_PAYLOAD);

    check_run(output, [&] {
        QOR_CHECK(output.status.success());
        QOR_CHECK_MSG(support::is_blank(output.stdout_bytes),
                      "{} must NOT trigger stdout (hotfix-260517-6om); got: {}", c.subject,
                      support::shown_output(output.stdout_bytes));
        QOR_CHECK_MSG(!contains(support::lossy_text(output.stdout_bytes), c.garbage),
                      "garbage string must NOT leak to stdout; got: {}",
                      support::shown_output(output.stdout_bytes));
        QOR_CHECK_EQ(support::version_change_count(home, "test-vesk"), 0,
                     "{} must not enqueue a version-change row", c.subject);
        const auto sentinel =
            support::require_value(support::read_sentinel(home), "sentinel must be rewritten");
        QOR_CHECK_MSG(contains(sentinel, "1.10.10"),
                      "sentinel must be silently rewritten to current version; got: {}",
                      shown(sentinel));
        if (c.garbage_must_leave_sentinel) {
            QOR_CHECK_MSG(!contains(sentinel, c.garbage),
                          "rewritten sentinel must not retain garbage; got: {}", shown(sentinel));
        }
    });
}

}  // namespace

// Two complete runs: the lock is released between them, so another test may run there.
QOR_TEST(malformed_sentinel_treated_as_first_install) {
    for (const auto& c : MALFORMED_SENTINEL_CASES) {
        run_malformed_sentinel_case(c);
    }
}

// ---- a due announcement held back by a missing perch or a guard ----

namespace {

// A change is due, and one precondition of the announcement is taken away or one
// guard raised: the hook must do nothing at all.
struct HeldBackCase {
    bool lays_perch;  // "test-vesk", the perch of the payload's session
    std::string_view payload;
    std::span<const support::EnvChange> extra_env;
    std::string_view no_stdout_message;
    // Without a perch, every folder under veskery is counted, and "{}" in the message
    // names the one that holds a row.
    std::string_view no_row_message;
    std::string_view unchanged_message;
};

const support::EnvChange IN_ECHO_COMMUNE[] = {{"VESK_ECHO_COMMUNE", "1"}};

const HeldBackCase NO_PERCH{
    .lays_perch = false,
    .payload = EMPTY_PAYLOAD,
    .extra_env = {},
    .no_stdout_message = "no-perch must produce no stdout",
    .no_row_message =
        "no-perch case must not create any version-change spool row (found one at {})",
    .unchanged_message = "sentinel must be unchanged when perch absent",
};
const HeldBackCase STOP_HOOK_ACTIVE{
    .lays_perch = true,
    .payload = STOP_HOOK_ACTIVE_PAYLOAD,
    .extra_env = {},
    .no_stdout_message = "stop_hook_active must produce no stdout",
    .no_row_message = "stop_hook_active must short-circuit before spool enqueue (Pitfall 4)",
    .unchanged_message = "sentinel must be unchanged",
};
const HeldBackCase ECHO_COMMUNE_GUARD{
    .lays_perch = true,
    .payload = SESSION_PAYLOAD,
    .extra_env = IN_ECHO_COMMUNE,
    .no_stdout_message = "guard must produce no stdout",
    .no_row_message = "guard must skip spool enqueue",
    .unchanged_message =
        "guard runs BEFORE mismatch check + sentinel write — sentinel must be unchanged",
};

void run_held_back_case(const HeldBackCase& c) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    if (c.lays_perch) {
        support::make_perch(home, "test-vesk");
    }
    lay_due_change(home);
    const auto before = support::expect_value(support::read_sentinel(home));
    const auto output = run_hook(home, c.payload, c.extra_env);

    check_run(output, [&] {
        QOR_CHECK(output.status.success());
        check_no_stdout(output, c.no_stdout_message);
        if (c.lays_perch) {
            QOR_CHECK_EQ(support::version_change_count(home, "test-vesk"), 0, "{}",
                         c.no_row_message);
        } else {
            // Any perch directory the tool may have created must hold no announcement.
            const auto unlisted = fmt::format(
                "{} must be listable: a perch the tool made there may hold a version-change row",
                shown((home / "veskery").string()));
            for (const auto& dir : perch_folders(home, unlisted)) {
                const auto name = support::lossy_text(dir.filename().string());
                QOR_CHECK_EQ(support::version_change_count(home, name), 0,
                             fmt::runtime(c.no_row_message), shown(dir.string()));
            }
        }
        const auto after = support::expect_value(support::read_sentinel(home));
        QOR_CHECK_EQ(before, after, "{}", c.unchanged_message);
    });
}

}  // namespace

QOR_TEST(no_perch_skips_emission) {
    run_held_back_case(NO_PERCH);
}

QOR_TEST(stop_hook_active_skips_emission) {
    run_held_back_case(STOP_HOOK_ACTIVE);
}

QOR_TEST(vesk_echo_commune_guard_skips_emission) {
    run_held_back_case(ECHO_COMMUNE_GUARD);
}

// ---- how the announcement travels, and where the hook stops ----

QOR_TEST(stop_hook_produces_no_stdout_on_mismatch) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::make_perch(home, "test-vesk");
    lay_due_change(home);
    const auto output = run_hook(home, SESSION_PAYLOAD);

    check_run(output, [&] {
        QOR_CHECK(output.status.success());
        check_no_stdout(
            output,
            "Stop hook must produce empty stdout on mismatch (hotfix-260517-6om transport)");
        const auto sentinel = support::expect_value(support::read_sentinel(home));
        QOR_CHECK_MSG(contains(sentinel, "1.10.10"),
                      "assertion failed: sentinel.contains(\"1.10.10\")");
    });
}

QOR_TEST(vesk_message_lands_on_self_perch_spool) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::make_perch(home, "test-vesk");
    lay_due_change(home);
    const auto output = run_hook(home, SESSION_PAYLOAD);

    check_run(output, [&] {
        QOR_CHECK(output.status.success());
        const fs::path spool = home / "veskery" / "test-vesk" / "spool.db";
        support::require_value(
            support::path_entry(spool),
            fmt::format("spool DB must exist at {} (transport regression — hotfix-260517-6om)",
                        shown(spool.string())));
        const auto body =
            support::require_value(support::latest_version_change_body(home, "test-vesk"),
                                   "version-change message must be in spool");
        for (const std::string_view part :
             {"<qor-version-changelog>", "<old>1.10.9</old>", "<new>1.10.10</new>"}) {
            QOR_CHECK_MSG(contains(body, part), "got: {}", shown(body));
        }
        QOR_CHECK_MSG(!contains(ascii_lower(body), "<event type=\"init_signoff\""),
                      "version-change body must not match INIT_SIGNOFF envelope shape: {}",
                      shown(body));
    });
}

QOR_TEST(echo_commune_does_not_spawn_when_version_block_fires) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    const std::string live = "test-live";
    const std::string psyche = live + "-psyche";
    support::make_live_perch(home, live);
    support::make_psyche_perch(home, psyche);
    lay_due_change(home);
    const auto output = run_hook(home, LIVE_SESSION_PAYLOAD);

    check_run(output, [&] {
        QOR_CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
        check_no_stdout(output, "Stop hook must produce no stdout (hotfix-260517-6om)");
        const auto body =
            support::require_value(support::latest_version_change_body(home, live),
                                   "expected version-change message in spool (mismatch present "
                                   "+ perch resolved + sentinel mismatched)");
        QOR_CHECK_MSG(contains(body, "<qor-version-changelog>"), "got: {}", shown(body));
        const fs::path psyche_marker = home / "veskery" / psyche / ".more-done";
        support::require_absent(
            support::path_entry(psyche_marker),
            fmt::format(".more-done was created at {} — version-block emission should have "
                        "early-returned BEFORE spawn_echo_commune_if_live (REVIEW-FIX #2 broken)",
                        shown(psyche_marker.string())));
        const auto marker_found = [](const fs::path& marker) {
            return fmt::format(".more-done found at {} — early-return on Emitted is broken",
                               shown(marker.string()));
        };
        const auto unlisted = fmt::format(
            "{} must be listable: a perch there may hold .more-done — early-return on Emitted "
            "is broken",
            shown((home / "veskery").string()));
        for (const auto& dir : perch_folders(home, unlisted)) {
            const fs::path marker = dir / ".more-done";
            support::require_absent(support::path_entry(marker), marker_found(marker));
        }
        const auto sentinel =
            support::require_value(support::read_sentinel(home), "sentinel must exist");
        QOR_CHECK_MSG(contains(sentinel, "1.10.10"),
                      "sentinel must be rewritten to NEW version on the mismatch path; got: {}",
                      shown(sentinel));
    });
}

// ---- the whole message against its invariants and a stored reference ----

namespace {

// Template placeholders that a rendered message must no longer hold.
constexpr std::string_view PLACEHOLDERS[] = {
    "{old}", "{new}", "{step_count}", "{old_date}", "{new_date}",
};

// Relative on purpose: found when the program runs from the repository root.
constexpr std::string_view REFERENCE_PATH = "tests/fixtures/version_changelog_block_reference.txt";

constexpr std::string_view REGENERATE_COMMAND =
    "build/dev/bin/vesk_tests --exact "
    "version_changelog::tests::print_canonical_block_reason_for_reference --include-ignored "
    "--no-capture 2> tests/fixtures/version_changelog_block_reference.txt";

// The whole file as UTF-8 text; absent when it cannot be read (missing, unreadable,
// not a regular file) or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const fs::path& path) {
    auto bytes = support::read_file(path);
    if (!bytes || !support::utf8::is_valid(bytes.value())) {
        return std::nullopt;
    }
    return std::move(bytes).value();
}

}  // namespace

QOR_TEST(block_reason_matches_reference_invariants) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::make_perch(home, "reference-perch");
    lay_due_change(home);
    const auto output = run_hook(home, SESSION_PAYLOAD);

    std::string reason;
    check_run(output, [&] {
        QOR_CHECK_MSG(output.status.success(), "vesk exited non-zero: {} stderr={}", output.status,
                      support::shown_output(output.stderr_bytes));
        check_no_stdout(output, "Stop hook must produce no stdout (hotfix-260517-6om)");
        reason =
            support::require_value(support::latest_version_change_body(home, "reference-perch"),
                                   "version-change body must be in spool");
        for (const std::string_view part : fixtures::REQUIRED_MESSAGE_PIECES) {
            QOR_CHECK_MSG(contains(reason, part),
                          "reason missing required substring: {}\nfull reason:\n{}", part,
                          shown(reason));
        }
        for (const std::string_view placeholder : PLACEHOLDERS) {
            QOR_CHECK_MSG(!contains(reason, placeholder),
                          "reason contains unsubstituted placeholder {} — formatting template "
                          "regression\nfull reason:\n{}",
                          placeholder, shown(reason));
        }
    });

    // A stale or missing reference only earns a note: the invariants above are the contract.
    const auto reference = read_utf8_file(fs::path(REFERENCE_PATH));
    if (!reference) {
        std::cerr << fmt::format("NOTE: reference file at {} missing. Regenerate via `{}`.\n",
                                 REFERENCE_PATH, REGENERATE_COMMAND);
    } else if (support::trim_white_space(*reference) != support::trim_white_space(reason)) {
        std::cerr << fmt::format(
            "NOTE: reference file at {} differs from live output. Regenerate via `{}`.\n",
            REFERENCE_PATH, REGENERATE_COMMAND);
    }
}

// ---- version-remind records a version in the sentinel ----

namespace {

// The exit code as the check compares it, read as a signed 32-bit integer. A child
// ended by a signal has none: it equals no number, and the report says how it ended
// instead of showing a code it never returned.
struct ComparedExitCode {
    const support::ExitStatus& status;
    bool operator==(std::int32_t expected) const { return status.code() == expected; }
    std::string debug() const {
        const auto code = status.code();
        return code ? std::to_string(*code) : fmt::format("no exit code ({})", status);
    }
};

}  // namespace

QOR_TEST(version_remind_missing_arg_exits_nonzero) {
    const support::ScenarioFrame frame{std::nullopt};
    const auto output = run_version_remind(frame.home(), std::nullopt);

    check_run(output, [&] {
        QOR_CHECK_MSG(
            !output.status.success(),
            "missing <version> positional must make the command-line parser exit non-zero; "
            "got: {}",
            output.status);
        QOR_CHECK_MSG(!support::lossy_text(output.stderr_bytes).empty(),
                      "the command-line parser must print usage or an error to stderr when "
                      "<version> is missing");
    });
}

QOR_TEST(version_remind_non_semver_exits_1) {
    const support::ScenarioFrame frame{std::nullopt};
    const auto& home = frame.home();
    const auto output = run_version_remind(home, "not-a-version");
    const auto stderr_text = support::lossy_text(output.stderr_bytes);

    check_run(output, [&] {
        QOR_CHECK_EQ(ComparedExitCode{output.status}, 1, "non-semver arg must exit 1; stderr={}",
                     support::shown_output(output.stderr_bytes));
        // ASCII lower-casing suffices: no non-ASCII character lower-cases to s, e, m, v or r.
        QOR_CHECK_MSG(contains(ascii_lower(stderr_text), "semver"),
                      "stderr must mention `semver`; got: {}",
                      support::shown_output(output.stderr_bytes));
        support::require_absent(support::read_sentinel(home),
                                "sentinel must not be written on validation failure");
    });
}

QOR_TEST(version_remind_rollback_round_trip) {
    const support::ScenarioFrame frame{INSTALLED_VERSION};
    const auto& home = frame.home();
    support::write_sentinel(home, "1.10.10");
    const auto output = run_version_remind(home, "1.10.9");

    check_run(output, [&] {
        QOR_CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
        const auto sentinel =
            support::require_value(support::read_sentinel(home), "sentinel must exist");
        QOR_CHECK_MSG(contains(sentinel, "\"version\":\"1.10.9\""),
                      "sentinel rolled back to 1.10.9; got: {}", shown(sentinel));
    });
}

// In ascending byte order of the names: the order in which the tests start.
static constexpr const harness::TestDesc* REGISTRY[] = {
    &block_reason_matches_reference_invariants_test,
    &echo_commune_does_not_spawn_when_version_block_fires_test,
    &first_install_silent_writes_sentinel_test,
    &malformed_sentinel_treated_as_first_install_test,
    &multi_step_mismatch_emits_block_with_step_count_test,
    &no_perch_skips_emission_test,
    &sentinel_equal_no_emit_test,
    &single_step_mismatch_emits_block_test,
    &step_count_floors_to_one_when_changelog_missing_new_entry_test,
    &stop_hook_active_skips_emission_test,
    &stop_hook_produces_no_stdout_on_mismatch_test,
    &version_remind_missing_arg_exits_nonzero_test,
    &version_remind_non_semver_exits_1_test,
    &version_remind_rollback_round_trip_test,
    &vesk_echo_commune_guard_skips_emission_test,
    &vesk_message_lands_on_self_perch_spool_test,
};

static_assert(std::ranges::is_sorted(REGISTRY, {},
                                     [](const harness::TestDesc* desc) { return desc->name; }),
              "the registry must list the tests in ascending byte order of their names");

int main(int argc, char** argv) {
    harness::test_main(argc, argv, REGISTRY);
}
