// The tool's edges: settings from the environment, diagnostics, bounded file reads and
// atomic writes.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "atomic_file.hpp"
#include "bounded_read.hpp"
#include "diagnostics.hpp"
#include "directories.hpp"
#include "file_lock.hpp"
#include "harness/result.hpp"
#include "harness/test.hpp"
#include "payload.hpp"
#include "result.hpp"
#include "sentinel.hpp"
#include "settings.hpp"

namespace {

namespace fs = std::filesystem;

// Builds settings from a map in place of the process's environment, so the tests need not change
// variables that other threads may read. A name the map lacks is answered as unset. std::less<>
// lets find() take the string_view without building a string.
vesk::Settings settings_with(const std::map<std::string, std::string, std::less<>>& env) {
    return vesk::settings_from([&](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
}

// A private directory under the system temporary directory, removed with its content.
class TempDir {
  public:
    // mkdtemp() replaces the X's in the buffer itself, which is why it gets a writable string and
    // why path_ is taken only afterwards. The fresh name keeps tests that run at the same time
    // apart.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vesk-unit.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            harness::fail("cannot create a temporary directory");
        }
        path_ = pattern;
    }
    // A copy would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The overload with an error code reports failure without throwing from the destructor; a
        // directory that cannot be removed does not fail the test.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string path() const { return path_.string(); }

  private:
    fs::path path_;
};

// The whole text of a small file; a failed read fails the test.
std::string content_of(const std::string& path) {
    // The tests write a few bytes, far below this limit, so the text is never cut.
    auto read = vesk::read_file_bounded(path, 4096);
    if (!read) {
        harness::fail("cannot read " + path + ": " + read.error().debug());
    }
    return read.value().content;
}

// Three environments: every variable set, only the fallbacks, and variables that are set but
// empty.
QOR_TEST(takes_settings_from_the_environment, .module = "settings::tests",
         .kind = harness::TestKind::Unit) {
    const auto all = settings_with({{"QOR_HOME", "/q"},
                                    {"HOME", "/u"},
                                    {"REZUZI_PLUGIN_ROOT", "/p"},
                                    {"QOR_OVERRIDE_PKG_VERSION", "2.0.0"},
                                    {"VESK_ECHO_COMMUNE", "1"}});
    QOR_CHECK_EQ(all.home, "/q");
    QOR_CHECK_EQ(all.plugin_root, std::optional<std::string>("/p"));
    QOR_CHECK_EQ(all.installed_version, "2.0.0");
    QOR_CHECK(all.echo_commune);

    // Without QOR_HOME the home is ".qor" under HOME, so "/u" gives "/u/.qor"; the plugin root
    // stays without a value, and the installed version is the one built in.
    const auto fallback = settings_with({{"HOME", "/u"}, {"VESK_ECHO_COMMUNE", "true"}});
    QOR_CHECK_EQ(fallback.home, "/u/.qor");
    QOR_CHECK_EQ(fallback.plugin_root, std::optional<std::string>());
    QOR_CHECK_EQ(fallback.installed_version, vesk::build_version());
    QOR_CHECK_MSG(!fallback.echo_commune, "only \"1\" raises the echo-commune guard");

    // A HOME of "/" must give "/.qor" and not "//.qor".
    const auto empty =
        settings_with({{"QOR_HOME", ""}, {"HOME", "/"}, {"QOR_OVERRIDE_PKG_VERSION", ""}});
    QOR_CHECK_EQ(empty.home, "/.qor", "an empty QOR_HOME counts as unset");
    QOR_CHECK_EQ(empty.installed_version, vesk::build_version());

    // An absent home is an empty string at this stage; check_home turns it into an error.
    QOR_CHECK_EQ(settings_with({}).home, "", "no home at all");
    // Pins the built-in version, which the --version row of the command line tests also spells
    // out: a release has to change both.
    QOR_CHECK_EQ(vesk::build_version(), "1.10.10");
}

QOR_TEST(keeps_each_diagnostic_on_one_line, .module = "diagnostics::tests",
         .kind = harness::TestKind::Unit) {
    // Whatever reaches stderr (perch names, paths, values) cannot break the line, hide
    // text or reorder it on the terminal.
    const std::string_view cases[][2] = {
        {"plain", "plain"},
        {"a\nb\r\x1b[31m\x7f", "a\\x0ab\\x0d\\x1b[31m\\x7f"},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
        {"c1 \xc2\x85\xc2\x9b", "c1 \\x85\\x9b"},
        {"bidi \xe2\x80\xae"
         "evil\xe2\x81\xa6\xe2\x80\x8f\xd8\x9c",
         "bidi \\u202eevil\\u2066\\u200f\\u061c"},
        {"bad \xff\xfe", "bad \\xff\\xfe"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
    };
    for (const auto& [message, shown] : cases) {
        // The prefix and the closing newline are added around the escaped text, so that newline is
        // the only raw one in the line.
        QOR_CHECK_EQ(vesk::diagnostic_line(message), "vesk: " + std::string(shown) + "\n", "{}",
                     harness::quoted(message));
    }
}

// A shortened value keeps its head and states its full size, so that the reader of a diagnostic
// can tell that something was cut.
QOR_TEST(shortens_long_values_whole_characters_at_a_time, .module = "diagnostics::tests",
         .kind = harness::TestKind::Unit) {
    const std::string long_value(500, 'x');
    const std::string quoted = vesk::shortened_quote(long_value);
    // With a cut at 120 bytes the result has 137: the head, two quotes, the dots and the size. The
    // bound of 160 leaves room for small changes of wording.
    QOR_CHECK_MSG(quoted.size() < 160 && quoted.find("500 bytes") != std::string::npos,
                  "long values are shortened: {}", quoted);
    // 119 ASCII bytes then two-byte characters: the cut falls inside the first of them.
    const std::string accented = std::string(119, 'a') + "\xc3\xa9\xc3\xa9";
    // The cut at 120 bytes would split the first two-byte character, so only 119 are kept. The
    // size given is in bytes: 119 + 2 + 2 = 123, not the 121 characters.
    QOR_CHECK_EQ(vesk::shortened_quote(accented),
                 "\"" + std::string(119, 'a') + "\"... (123 bytes)");
    // A version of 5 KB in the first-install note.
    const std::string version = "1.0.0-" + std::string(5000, 'a');
    // Six bytes of "1.0.0-" and 5000 letters make the 5006 the note must mention.
    const std::string note = vesk::first_install_note(version);
    QOR_CHECK_MSG(note.size() < 300 && note.find("5006 bytes") != std::string::npos,
                  "the note shortens the version: {}", note);
}

// Runs check_home on settings derived from each environment, so the rules for choosing a home and
// for accepting it are tested together.
QOR_TEST(takes_only_an_absolute_home, .module = "settings::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        // No value means that the home must be accepted.
        std::optional<std::string_view> problem;  // a part of the problem's text
    };
    // A relative HOME does no harm while QOR_HOME is set, because only the chosen home is checked.
    // When HOME is chosen, the message shows the derived path, "u/.qor" for "u". The last row is a
    // slash and MAX_HOME_PATH letters, one byte more than that constant.
    const Case cases[] = {
        {{{"QOR_HOME", "/q"}}, std::nullopt},
        {{{"HOME", "/u"}}, std::nullopt},
        {{{"QOR_HOME", "/q"}, {"HOME", "relative"}}, std::nullopt},
        {{}, "neither QOR_HOME nor HOME is set"},
        {{{"QOR_HOME", "q"}}, "QOR_HOME is not an absolute path: \"q\""},
        {{{"QOR_HOME", "file:spool"}}, "QOR_HOME is not an absolute path"},
        {{{"QOR_HOME", "./q"}}, "QOR_HOME is not an absolute path"},
        {{{"HOME", "u"}}, "HOME is not an absolute path: \"u/.qor\""},
        {{{"QOR_HOME", "/" + std::string(vesk::MAX_HOME_PATH, 'a')}}, "QOR_HOME is too long"},
    };
    for (const Case& c : cases) {
        const auto checked = vesk::check_home(settings_with(c.env));
        // Turns the outcome into an optional message, so that both branches below can print what
        // came instead of what was expected.
        const std::optional<std::string> problem =
            checked ? std::nullopt : std::optional(checked.error().message);
        const std::string home = settings_with(c.env).home;
        if (!c.problem) {
            QOR_CHECK_EQ(problem, std::optional<std::string>(), "home {}", harness::quoted(home));
        } else {
            QOR_CHECK_MSG(problem && problem->find(*c.problem) != std::string::npos,
                          "home {}: expected a problem with {}, got {}", harness::quoted(home),
                          harness::quoted(*c.problem), problem.value_or("none"));
        }
    }
}

// Callers branch on the kind, so the mapping from errno matters: a missing file and a held lock
// are told apart from every other failure.
QOR_TEST(names_the_kind_of_each_failure, .module = "result::tests",
         .kind = harness::TestKind::Unit) {
    struct Case {
        int code;
        vesk::ErrorKind kind;
        std::string_view debug;
    };
    // The numbers and texts are those of Linux and its C library, where EWOULDBLOCK is 11.
    const Case cases[] = {
        {ENOENT, vesk::ErrorKind::NotFound,
         "NotFound (os error 2): open \"/x\": No such file or directory"},
        {EWOULDBLOCK, vesk::ErrorKind::Busy,
         "Busy (os error 11): open \"/x\": Resource temporarily unavailable"},
        {EACCES, vesk::ErrorKind::Failed, "Failed (os error 13): open \"/x\": Permission denied"},
    };
    for (const Case& c : cases) {
        const vesk::Error error = vesk::Error::from_errno(c.code, "open \"/x\"");
        QOR_CHECK_EQ(static_cast<int>(error.kind), static_cast<int>(c.kind), "errno {}", c.code);
        QOR_CHECK_EQ(error.debug(), c.debug);
        // The copy speaks as the harness's Error does, but for the names of the kinds.
        const harness::Error original = harness::Error::from_errno(c.code, "open \"/x\"");
        // Two separate Error types are compared here, so a change to the wording of one must be
        // made in the other too.
        QOR_CHECK_EQ(error.message, original.message);
        QOR_CHECK_EQ(error.os_reason(), original.os_reason());
        QOR_CHECK_EQ(error.context("cannot go on").message,
                     original.context("cannot go on").message);
    }
    // os_reason() leaves out the action, so an empty one makes no difference to it.
    QOR_CHECK_EQ(vesk::Error::from_errno(ENOENT, "").os_reason(),
                 "No such file or directory (os error 2)");
    // An error made without an errno has no "(os error N)" part.
    QOR_CHECK_EQ(vesk::Error::of(vesk::ErrorKind::NotJson, "not valid JSON").debug(),
                 "NotJson: not valid JSON");
}

// Covers both sides of the limit, then the things that are not readable files.
QOR_TEST(reads_files_within_their_bound, .module = "files::tests",
         .kind = harness::TestKind::Unit) {
    const TempDir dir;
    const std::string file = vesk::join_path(dir.path(), "f");
    QOR_CHECK(vesk::write_file_atomic(dir.path(), "f", "0123456789").ok());

    // A limit equal to the file's ten bytes is no truncation; the flag means that more was there.
    const auto whole = vesk::read_file_bounded(file, 10);
    QOR_CHECK(whole.ok() && !whole.value().truncated);
    QOR_CHECK_EQ(whole.value().content, "0123456789");

    // An oversized file is a success with the flag set, so callers must look at `truncated` before
    // they take the content as whole.
    const auto cut = vesk::read_file_bounded(file, 4);
    QOR_CHECK(cut.ok() && cut.value().truncated);
    QOR_CHECK_EQ(cut.value().content, "0123", "the head of an oversized file");

    const auto missing = vesk::read_file_bounded(file + ".none", 10);
    QOR_CHECK(!missing && missing.error().kind == vesk::ErrorKind::NotFound);
    // A directory is Failed and not NotFound, so that it cannot pass for a file that is merely
    // absent.
    const auto directory = vesk::read_file_bounded(dir.path(), 10);
    QOR_CHECK(!directory && directory.error().kind == vesk::ErrorKind::Failed);
    QOR_CHECK_EQ(directory.error().os_code, EISDIR);

    const std::string fifo = vesk::join_path(dir.path(), "fifo");
    QOR_CHECK(::mkfifo(fifo.c_str(), 0600) == 0);
    // No writer ever opens this FIFO: a plain blocking open for reading would hang the test here.
    QOR_CHECK_MSG(!vesk::read_file_bounded(fifo, 10).ok(), "a FIFO is refused, not waited on");
}

QOR_TEST(replaces_files_atomically_and_makes_directories, .module = "files::tests",
         .kind = harness::TestKind::Unit) {
    const TempDir dir;
    QOR_CHECK(vesk::write_file_atomic(dir.path(), "s.json", "old").ok());
    // The second write meets an existing file, which it must replace instead of failing or
    // appending.
    QOR_CHECK(vesk::write_file_atomic(dir.path(), "s.json", "new").ok());
    QOR_CHECK_EQ(content_of(vesk::join_path(dir.path(), "s.json")), "new");
    const auto names = vesk::list_directory(dir.path());
    QOR_CHECK(names.ok());
    // One name is left, s.json; the listing leaves out "." and "..".
    QOR_CHECK_EQ(names.value().size(), 1U, "no temporary file left behind");

    // A leftover temporary file of a run that died is replaced, never followed.
    const std::string outside = vesk::join_path(dir.path(), "outside");
    QOR_CHECK(vesk::write_file_atomic(dir.path(), "outside", "keep").ok());
    // temporary_name gives the name the writer itself uses, so the link lies exactly where the
    // next write puts its temporary file.
    const std::string leftover = vesk::join_path(dir.path(), vesk::temporary_name("s.json"));
    QOR_CHECK(::symlink(outside.c_str(), leftover.c_str()) == 0);
    QOR_CHECK(vesk::write_file_atomic(dir.path(), "s.json", "newer").ok());
    // Had the writer opened the link, "newer" would have landed in this file.
    QOR_CHECK_EQ(content_of(outside), "keep");
    QOR_CHECK_EQ(content_of(vesk::join_path(dir.path(), "s.json")), "newer");
    // The two names are s.json and outside; a remaining link would make three.
    QOR_CHECK_EQ(vesk::list_directory(dir.path()).value().size(), 2U, "the leftover is gone");

    // The writer does not create the directory it is given; that is left to make_directories.
    const auto failed = vesk::write_file_atomic(vesk::join_path(dir.path(), "absent"), "x", "y");
    QOR_CHECK_MSG(!failed.ok(), "writing into a missing directory fails");

    // Three levels are missing at once, and the trailing slash must not count as a fourth, empty
    // name.
    const std::string deep = vesk::join_path(dir.path(), "a/b/c/");
    QOR_CHECK(vesk::make_directories(deep, 0700).ok());
    QOR_CHECK(vesk::is_directory(deep));
    // Making directories that already exist is a success, so callers need not look first.
    QOR_CHECK(vesk::make_directories(deep, 0700).ok());
    // s.json is a regular file from the steps above, so nothing can be made below it.
    const auto blocked = vesk::make_directories(vesk::join_path(dir.path(), "s.json/x"), 0700);
    QOR_CHECK_MSG(!blocked.ok() && blocked.error().os_code == ENOTDIR,
                  "a file in the way is an error: {}", blocked ? "none" : blocked.error().debug());
    // A mkdir that fails is reported as itself, naming the directory it could not make.
    const std::string too_long = vesk::join_path(dir.path(), std::string(300, 'n'));
    // The name that is too long is the parent: the error must name it, and not the child that
    // could not be made because of it.
    const auto refused = vesk::make_directories(vesk::join_path(too_long, "child"), 0700);
    QOR_CHECK_MSG(!refused.ok() && refused.error().os_code == ENAMETOOLONG &&
                      refused.error().message.starts_with("mkdir \"" + too_long + "\""),
                  "a failed mkdir is the error: {}", refused ? "none" : refused.error().debug());
}

// A pipe whose write end stays open, as a host may leave standard input.
class OpenPipe {
  public:
    // Nobody reads yet, so `written` must fit in the pipe's buffer or the write would block; the
    // tests pass at most 100 bytes.
    explicit OpenPipe(std::string_view written) {
        if (::pipe(fds_) != 0 || ::write(fds_[1], written.data(), written.size()) !=
                                     static_cast<ssize_t>(written.size())) {
            harness::fail("cannot set up a pipe");
        }
    }
    // A copy would close both descriptors a second time.
    OpenPipe(const OpenPipe&) = delete;
    OpenPipe& operator=(const OpenPipe&) = delete;
    ~OpenPipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }

  private:
    int fds_[2] = {-1, -1};
};

// Each part hands the reader a stream that never ends by itself, so what stops the read is whole
// text, the limit or the deadline.
QOR_TEST(never_waits_past_its_deadline_or_on_a_fifo, .module = "files::tests",
         .kind = harness::TestKind::Unit) {
    // A function and not a value: each read gets its own 50 ms, counted from its call.
    const auto soon = [] { return vesk::Clock::now() + std::chrono::milliseconds(50); };
    // Whole text is enough to go on, though the writer keeps the stream open.
    const OpenPipe whole(R"({"a":1})");
    // Each stream gets a new PayloadEnd, so that no read starts from what an earlier one was fed.
    vesk::PayloadEnd whole_end;
    // The closing brace completes the object, which lets the read return although no end of file
    // comes.
    const auto read = vesk::read_stream_bounded(whole.read_end(), "pipe", 1024, soon(), whole_end);
    QOR_CHECK(read.ok());
    QOR_CHECK_EQ(read.value().content, R"({"a":1})");
    // A part of it is given up at the deadline, as Busy.
    const OpenPipe part(R"({"a":)");
    const auto started = vesk::Clock::now();
    vesk::PayloadEnd part_end;
    // `{"a":` lacks its value and its brace, so only the deadline can end this read.
    const auto cut = vesk::read_stream_bounded(part.read_end(), "pipe", 1024, soon(), part_end);
    QOR_CHECK_MSG(!cut.ok() && cut.error().kind == vesk::ErrorKind::Busy, "{}",
                  cut ? "read" : cut.error().debug());
    // Far above the 50 ms, so that a slow machine does not fail the test, yet finite.
    QOR_CHECK_MSG(vesk::Clock::now() - started < std::chrono::seconds(5),
                  "returned at the deadline");
    // Past the limit the head is kept, whole or not.
    const OpenPipe large(std::string(100, 'x'));
    vesk::PayloadEnd large_end;
    // The letters never form a whole payload; the limit of 10 ends the read, which is a success
    // with the flag set.
    const auto head = vesk::read_stream_bounded(large.read_end(), "pipe", 10, soon(), large_end);
    QOR_CHECK(head.ok() && head.value().truncated);
    QOR_CHECK_EQ(head.value().content, std::string(10, 'x'));
    // A writer who never stops trickling is given up at the deadline too, though data is
    // always waiting by the time the text read so far has been looked at.
    const OpenPipe trickle(R"({"a":[)");
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        // The count ends the thread even if `stop` comes late. It writes at most 9000 bytes, below
        // the 64 KiB a Linux pipe holds by default, so no write blocks and join() returns.
        for (int i = 0; i < 3000 && !stop; ++i) {
            (void)::write(trickle.write_end(), "{},", 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    struct SlowEnd final : vesk::StreamEnd {
        bool feed(std::string_view) override {
            // Slower than the writer's pause of 1 ms, so new bytes arrive during each call. A
            // reader that looked at the clock only when it had nothing to read would go on past
            // its deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            return false;
        }
    } slow_end;
    const auto trickle_start = vesk::Clock::now();
    const auto trickled =
        vesk::read_stream_bounded(trickle.read_end(), "pipe", 1 << 20, soon(), slow_end);
    // Taken before join(), so that waiting for the writer is not counted.
    const auto trickle_took = vesk::Clock::now() - trickle_start;
    // Stopped and joined before the checks: leaving the scope with a thread still joinable would
    // end the whole program.
    stop = true;
    writer.join();
    QOR_CHECK_MSG(!trickled.ok() && trickled.error().kind == vesk::ErrorKind::Busy, "{}",
                  trickled ? "read" : trickled.error().debug());
    // The writer would go on for at least 3 seconds, so a read that lasts as long as the writer
    // does misses this bound.
    QOR_CHECK_MSG(trickle_took < std::chrono::seconds(1), "returned at the deadline, not {} ms",
                  std::chrono::duration_cast<std::chrono::milliseconds>(trickle_took).count());

    // A FIFO where a marker belongs is refused, not opened for a reader that never comes.
    const TempDir dir;
    const std::string fifo = vesk::join_path(dir.path(), "marker");
    QOR_CHECK(::mkfifo(fifo.c_str(), 0600) == 0);
    const auto touched = vesk::touch_file(fifo);
    // The message is checked too, so that a failure for some other reason does not pass as the
    // refusal.
    QOR_CHECK_MSG(
        !touched.ok() && touched.error().message.find("not a regular file") != std::string::npos,
        "{}", touched ? "touched" : touched.error().debug());
    // The counterpart: a plain name that does not exist yet is touched without error.
    QOR_CHECK(vesk::touch_file(vesk::join_path(dir.path(), "plain")).ok());
}

}  // namespace
