#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "harness/test.hpp"
#include "scoped_env.hpp"
#include "suites.hpp"
#include "support/files.hpp"
#include "support/env_lock.hpp"
#include "support/perch_descriptor.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::testing::ScopedVar;
using namespace std::string_literals;

std::string read_back(const fs::path& path) {
    return harness::expect(support::read_file(path));
}

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

QOR_TEST(sandbox_is_a_private_empty_directory_deleted_on_release, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    fs::path first_path;
    {
        const auto first = support::Sandbox::create();
        const auto second = support::Sandbox::create();
        first_path = first.path();
        QOR_CHECK_NE(first.path().native(), second.path().native());
        QOR_CHECK_EQ(first.path().parent_path().native(), support::system_temp_dir().native());
        const std::string name = first.path().filename().native();
        QOR_CHECK_MSG(name.size() == 10 && name.starts_with(".tmp") &&
                          std::all_of(name.begin() + 4, name.end(), is_name_char),
                      "unexpected sandbox name {}", name);
        QOR_CHECK(fs::is_directory(first.path()));
        QOR_CHECK(fs::is_empty(first.path()));
        QOR_CHECK_MSG(fs::status(first.path()).permissions() == fs::perms::owner_all,
                      "sandbox is not private");
        // A tree with content goes as a whole.
        support::make_perch(first.path(), "test-vesk");
        support::write_changelog(first.path());
    }
    QOR_CHECK_MSG(!fs::exists(first_path), "sandbox left behind: {}", first_path.native());
}

QOR_TEST(sandbox_release_removes_links_not_what_they_point_to, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto outside = support::Sandbox::create();
    support::write_fixture_file(outside.path() / "keep", "precious");
    fs::path inner_path;
    {
        const auto inner = support::Sandbox::create();
        inner_path = inner.path();
        fs::create_symlink(outside.path(), inner.path() / "dir-link");
        fs::create_symlink(outside.path() / "keep", inner.path() / "file-link");
    }
    QOR_CHECK(!fs::exists(inner_path));
    QOR_CHECK_EQ(read_back(outside.path() / "keep"), "precious");
}

QOR_TEST(sandbox_of_a_failing_test_is_kept_only_when_asked, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    struct Case {
        std::optional<std::string> keep;
        bool failing;
        bool kept;
    };
    const Case cases[] = {
        {std::nullopt, true, false}, {"0", true, false}, {"", true, false},
        {"1", false, false},         {"1", true, true},
    };
    for (const auto& [keep, failing, kept] : cases) {
        const ScopedVar var("QOR_KEEP_SANDBOX", keep);
        std::ostringstream note;
        auto* const stderr_buffer = std::cerr.rdbuf(note.rdbuf());
        fs::path path;
        try {
            const auto sandbox = support::Sandbox::create();
            path = sandbox.path();
            if (failing) {
                throw std::runtime_error("the test fails");
            }
        } catch (const std::runtime_error&) {
        }
        std::cerr.rdbuf(stderr_buffer);
        const auto label =
            fmt::format("QOR_KEEP_SANDBOX={}, failing={}", harness::debug_form(keep), failing);
        QOR_CHECK_EQ(fs::exists(path), kept, "{}", label);
        QOR_CHECK_EQ(note.str().find(path.native()) != std::string::npos, kept, "{}: {}", label,
                     note.str());
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

QOR_TEST(system_temp_dir_follows_tmpdir, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    struct Case {
        std::optional<std::string> tmpdir;
        fs::path expected;
    };
    const Case cases[] = {
        {std::nullopt, "/tmp"},
        {""s, "/tmp"},
        {"/var/scratch"s, "/var/scratch"},
        {"rel/scratch"s, fs::current_path() / "rel/scratch"},
    };
    for (const auto& [tmpdir, expected] : cases) {
        const ScopedVar var{"TMPDIR", tmpdir};
        QOR_CHECK_EQ(support::system_temp_dir().native(), expected.native(), "TMPDIR {}",
                     harness::debug_form(tmpdir));
    }
}

QOR_TEST(create_unique_dir_retries_taken_names_then_gives_up, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto temp = support::Sandbox::create();
    fs::create_directory(temp.path() / ".tmpTAKEN0");

    int calls = 0;
    const auto created = support::create_unique_dir(
        temp.path(), [&] { return ++calls <= 3 ? ".tmpTAKEN0"s : ".tmpFRESH1"s; });
    QOR_CHECK_EQ(harness::expect(created).native(), (temp.path() / ".tmpFRESH1").native());
    QOR_CHECK_EQ(calls, 4);

    calls = 0;
    const auto exhausted = support::create_unique_dir(temp.path(), [&] {
        ++calls;
        return ".tmpTAKEN0"s;
    });
    QOR_CHECK(!exhausted.ok());
    QOR_CHECK_EQ(calls, 65536);
    QOR_CHECK_EQ(exhausted.error().kind, harness::ErrorKind::AlreadyExists);
    QOR_CHECK_EQ(exhausted.error().message, fmt::format("too many temporary files exist in {}",
                                                        harness::quoted(temp.path().native())));
}

QOR_TEST(create_unique_dir_stops_at_other_errors, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto temp = support::Sandbox::create();
    int calls = 0;
    const auto created = support::create_unique_dir(temp.path() / "missing", [&] {
        ++calls;
        return ".tmpABCDEF"s;
    });
    QOR_CHECK(!created.ok());
    QOR_CHECK_EQ(created.error().os_code, ENOENT);
    QOR_CHECK_EQ(calls, 1);
}

QOR_TEST(changelog_fixtures_have_their_exact_form, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::string_view text;
        std::size_t size;
        std::size_t lines;
        std::vector<std::string_view> headings;
    };
    const Case cases[] = {
        {support::CHANGELOG_FIXTURE,
         312,
         25,
         {"## [1.10.10] - 2026-05-16", "## [1.10.9] - 2026-05-15", "## [1.10.8] - 2026-05-14",
          "## [1.10.7] - 2026-05-13", "## [1.10.6] - 2026-05-12", "## [1.10.5] - 2026-05-11"}},
        {support::SHORT_CHANGELOG_FIXTURE, 59, 5, {"## [1.10.9] - 2026-05-15"}},
    };
    for (const auto& [text, size, lines, headings] : cases) {
        QOR_CHECK_EQ(text.size(), size);
        QOR_CHECK(text.find('\r') == std::string_view::npos);
        QOR_CHECK(text.ends_with("\n"));
        QOR_CHECK_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), lines);
        QOR_CHECK(text.starts_with("# Changelog\n\n"));
        std::size_t from = 0;
        for (const auto heading : headings) {
            from = text.find(fmt::format("\n{}\n\n- ", heading), from);
            QOR_CHECK_MSG(from != std::string_view::npos, "heading {} missing or out of order",
                          heading);
        }
    }
}

QOR_TEST(fixture_writers_write_exact_bytes, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    const auto& home = sandbox.path();
    const auto sentinel = home / "last-seen-version.json";

    support::write_changelog(home);
    QOR_CHECK_EQ(read_back(home / "CHANGELOG.md"), support::CHANGELOG_FIXTURE);

    support::write_sentinel(home, "1.10.10");
    QOR_CHECK_EQ(read_back(sentinel), R"({"version":"1.10.10"})");
    support::write_sentinel(home, "1.10.9");  // shorter: the file is truncated
    QOR_CHECK_EQ(read_back(sentinel), R"({"version":"1.10.9"})");
    support::write_sentinel(home, R"x($(echo "x"))x");  // inserted as it is
    QOR_CHECK_EQ(read_back(sentinel), R"x({"version":"$(echo "x")"})x");

    for (const std::string_view raw :
         {R"x({"version":"$(echo pwned)"})x", "not-json-at-all-just-garbage"}) {
        support::write_raw_sentinel(home, raw);
        QOR_CHECK_EQ(read_back(sentinel), raw);
    }
}

QOR_TEST(perch_writers_lay_marker_and_descriptor, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    using Writer = void (*)(const fs::path&, std::string_view, std::source_location);
    struct Case {
        Writer writer;
        std::string_view name;
        std::string_view mode, session_id, state;
    };
    const Case cases[] = {
        {support::make_perch, "test-vesk", "listen", "test-session", "listener"},
        {support::make_live_perch, "test-live", "live", "test-session-live", "live"},
        {support::make_psyche_perch, "test-live-psyche", "psyche", "test-session-psyche", "psyche"},
    };
    const auto pid = ::getpid();
    for (const auto& [writer, name, mode, session_id, state] : cases) {
        const auto sandbox = support::Sandbox::create();
        const auto dir = sandbox.path() / "veskery" / name;
        const auto expected = fmt::format(
            R"({{"vesk_id":"{}","started":"2026-05-17 00:00:00 PDT","pid":{},"parent_pid":{},)"
            R"("mode":"{}","session_id":"{}","state":"{}","project_history":[]}})",
            name, pid, pid, mode, session_id, state);
        // Once into a missing veskery/, once over an existing perch with stale files.
        for (int round = 0; round < 2; ++round) {
            writer(sandbox.path(), name, std::source_location::current());
            QOR_CHECK_EQ(read_back(dir / "ready"), "", "{} round {}", name, round);
            QOR_CHECK_EQ(read_back(dir / "info.json"), expected, "{} round {}", name, round);
            support::write_fixture_file(dir / "ready", "stale");
            support::write_fixture_file(dir / "info.json", std::string(400, 'x'));
        }
    }
}

QOR_TEST(perch_descriptor_escapes_strings_as_json_requires, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const support::PerchRole role{"m\"", "s\\", "\x1f"};
    const auto descriptor = harness::expect(
        support::perch_descriptor("q\b\f\n\r\t\x01\x7f \xC3\xA9/\xE2\x80\xA8", role, 7));
    QOR_CHECK_EQ(descriptor,
                 R"({"vesk_id":"q\b\f\n\r\t\u0001)"
                 "\x7f \xC3\xA9/\xE2\x80\xA8"
                 R"(","started":"2026-05-17 00:00:00 PDT","pid":7,"parent_pid":7,)"
                 R"("mode":"m\"","session_id":"s\\","state":"\u001f","project_history":[]})");
    QOR_CHECK(!support::perch_descriptor("bad\xFF", role, 7).ok());
}

QOR_TEST(fixture_writer_failure_names_the_path, .module = "sandbox::tests",
         .kind = harness::TestKind::Unit) {
    const std::scoped_lock lock{support::ENV_LOCK};
    const auto sandbox = support::Sandbox::create();
    const auto target = sandbox.path() / "missing" / "file";
    try {
        support::write_fixture_file(target, "x");
        harness::fail("writing into a missing directory succeeded");
    } catch (const harness::Failure& failure) {
        QOR_CHECK_MSG(
            failure.message().find(harness::quoted(target.native())) != std::string::npos &&
                failure.message().find("No such file or directory") != std::string::npos,
            "message does not name the path and the error: {}", failure.message());
    }
}

const harness::TestDesc* const TESTS[] = {
    &changelog_fixtures_have_their_exact_form_test,
    &create_unique_dir_retries_taken_names_then_gives_up_test,
    &create_unique_dir_stops_at_other_errors_test,
    &fixture_writer_failure_names_the_path_test,
    &fixture_writers_write_exact_bytes_test,
    &perch_descriptor_escapes_strings_as_json_requires_test,
    &perch_writers_lay_marker_and_descriptor_test,
    &sandbox_is_a_private_empty_directory_deleted_on_release_test,
    &sandbox_of_a_failing_test_is_kept_only_when_asked_test,
    &sandbox_release_removes_links_not_what_they_point_to_test,
    &system_temp_dir_follows_tmpdir_test,
};

}  // namespace

harness::Registry support::testing::sandbox_suite() {
    return TESTS;
}
