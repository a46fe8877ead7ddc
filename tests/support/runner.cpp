// run_output: one child with all three streams piped, fed and drained by a single
// poll() loop on the calling thread, then reaped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "containment.hpp"
#include "harness/check.hpp"
#include "harness/interrupt.hpp"
#include "support/runner.hpp"
#include "support/unique_fd.hpp"

namespace support {
namespace {

constexpr std::size_t CHUNK = 65536;

harness::Error invalid_input(std::string message) {
    return harness::Error::of(harness::ErrorKind::InvalidInput, std::move(message));
}

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// What the system would cut short or refuse: caught here, with the value named.
harness::Expected<void> validate(const VeskCommand& command) {
    if (holds_nul(command.program.native())) {
        return invalid_input(
            fmt::format("program {} holds a NUL byte", harness::quoted(command.program.native())));
    }
    for (const auto& arg : command.args) {
        if (holds_nul(arg)) {
            return invalid_input(fmt::format("argument {} holds a NUL byte", harness::quoted(arg)));
        }
    }
    for (const auto& change : command.env_changes) {
        if (change.name.empty() || change.name.find('=') != std::string::npos ||
            holds_nul(change.name) || (change.value && holds_nul(*change.value))) {
            return invalid_input(
                fmt::format("environment change of {} is not valid", harness::quoted(change.name)));
        }
    }
    return {};
}

// The program's path, then its arguments.
std::vector<std::string> argument_texts(const VeskCommand& command) {
    std::vector<std::string> texts{command.program.native()};
    texts.insert(texts.end(), command.args.begin(), command.args.end());
    return texts;
}

// The inherited environment with the command's changes applied in order.
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const auto& change : changes) {
        std::erase_if(entries, [&](const std::string& entry) {
            return entry.size() > change.name.size() && entry[change.name.size()] == '=' &&
                   entry.starts_with(change.name);
        });
        if (change.value) {
            entries.push_back(change.name + "=" + *change.value);
        }
    }
    return entries;
}

// The NULL-terminated array of C strings that exec takes; `texts` must outlive it.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends close on exec: only the dup2'ed copies reach the child.
harness::Expected<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return harness::Error::from_errno(errno, "create a pipe");
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The three pipes of a child: its stdin, stdout and stderr.
struct ChildPipes {
    Pipe input;
    Pipe output;
    Pipe error;
};

harness::Expected<ChildPipes> make_child_pipes() {
    auto input = make_pipe();
    auto output = make_pipe();
    auto error = make_pipe();
    for (const auto* pipe : {&input, &output, &error}) {
        if (!*pipe) {
            return pipe->error();
        }
    }
    return ChildPipes{std::move(input).value(), std::move(output).value(),
                      std::move(error).value()};
}

class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
};

// Starts `argv` with `envp` in a process group of its own, its stdin, stdout and stderr
// on the child's ends of `pipes`; the pid of the child.
harness::Expected<pid_t> spawn_child(std::vector<std::string>& argv_texts,
                                     std::vector<std::string>& envp_texts,
                                     const ChildPipes& pipes) {
    SpawnActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), pipes.input.read_end.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), pipes.output.write_end.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), pipes.error.write_end.get(), STDERR_FILENO);
    // Whatever else this process holds open without close-on-exec (descriptors of
    // whoever launched it) stays here: the tool gets its three streams and no more.
    if (const int closing = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
        closing != 0) {
        return harness::Error::from_errno(closing, "close the other descriptors in the child");
    }
    // The child starts with no signal blocked and SIGPIPE at its default action,
    // whatever the calling thread has; in a group of its own, which ends as a whole.
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &pipe_only);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    auto argv = pointers(argv_texts);
    auto envp = pointers(envp_texts);
    pid_t pid = 0;
    // No PATH search: the program is the file its command names (lookup.hpp resolves).
    const int spawned = ::posix_spawn(&pid, argv_texts.front().c_str(), actions.get(),
                                      attributes.get(), argv.data(), envp.data());
    if (spawned != 0) {
        return harness::Error::from_errno(spawned,
                                          fmt::format("spawn {}", harness::quoted(argv_texts[0])));
    }
    return pid;
}

// A child from before it is started until it is reaped. Its interrupt cleanup is
// registered first: an interrupt at any moment either kills its whole group or keeps it
// from starting.
class Child {
  public:
    Child(std::string program, const std::filesystem::path& sandbox)
        : program_(std::move(program)),
          slot_(containment::reserve(sandbox)),
          on_interrupt_(std::in_place, [slot = slot_] { containment::kill_or_cancel(*slot); }) {}
    ~Child() {
        if (started_) {
            static_cast<void>(wait());
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    harness::Expected<void> start(std::vector<std::string>& argv_texts,
                                  std::vector<std::string>& envp_texts, const ChildPipes& pipes) {
        auto pid =
            containment::start(*slot_, [&] { return spawn_child(argv_texts, envp_texts, pipes); });
        if (!pid) {
            harness::stop_if_interrupted();
            return pid.error();
        }
        pid_ = pid.value();
        started_ = true;
        return {};
    }

    // Waits without a time limit and returns the wait status. A wait that fails (with
    // SIGCHLD ignored the system reaps the child itself and says ECHILD) is an error:
    // there is no status to report, least of all a successful one.
    harness::Expected<int> wait() {
        started_ = false;
        // Seen ended but not reaped: until it is reaped its pid, the id of its group,
        // cannot be reused, so a kill of the group reaches no other process.
        siginfo_t ended{};
        int waited = 0;
        while ((waited = ::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT)) < 0 &&
               errno == EINTR) {
        }
        const int wait_error = errno;
        harness::stop_if_interrupted();  // ended by the interrupt: the test must not go on
        on_interrupt_.reset();
        if (waited < 0) {
            containment::forget(*slot_);
            return wait_failure(wait_error);
        }
        auto status = containment::finish(*slot_);
        if (!status) {
            return wait_failure(status.error().os_code);
        }
        return status;
    }

  private:
    harness::Error wait_failure(int code) const {
        return harness::Error::from_errno(
            code, fmt::format("wait for {} (pid {})", harness::quoted(program_), pid_));
    }

    std::string program_;
    std::shared_ptr<containment::Slot> slot_;
    pid_t pid_ = 0;
    bool started_ = false;
    // Last, so it is unregistered first.
    std::optional<harness::InterruptCleanup> on_interrupt_;
};

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole
// test program. SIGPIPE is blocked on this thread only, and only while the child is
// fed; one that the writes raised is taken off before the old mask comes back. No
// process-wide disposition changes, so other threads and later children see none.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
    }
    ~SigpipeBlock() {
        if (raised_ && sigismember(&old_mask_, SIGPIPE) == 0) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            const timespec no_wait{};
            while (::sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    void note_raised() { raised_ = true; }

  private:
    sigset_t old_mask_{};
    bool raised_ = false;
};

// The child's stdin and what is still to be written to it; closed once all is
// written, or at the first write error.
class Feed {
  public:
    Feed(UniqueFd input, std::string_view payload) : input_(std::move(input)), rest_(payload) {
        if (rest_.empty()) {
            input_.reset();
        } else {
            ::fcntl(input_.get(), F_SETFL, ::fcntl(input_.get(), F_GETFL) | O_NONBLOCK);
        }
    }
    const UniqueFd& fd() const { return input_; }

    // Writes what the pipe takes now.
    void write_some(SigpipeBlock& sigpipe) {
        const ssize_t written = ::write(input_.get(), rest_.data(), std::min(rest_.size(), CHUNK));
        if (written >= 0) {
            rest_.remove_prefix(static_cast<std::size_t>(written));
            if (rest_.empty()) {
                input_.reset();
            }
        } else if (errno != EAGAIN && errno != EINTR) {
            // The child stopped reading (or has exited): the rest is dropped.
            if (errno == EPIPE) {
                sigpipe.note_raised();
            }
            input_.reset();
        }
    }

  private:
    UniqueFd input_;
    std::string_view rest_;
};

// One of the child's output streams and the bytes read from it so far; closed at
// its end. A stream whose reading fails is kept empty.
class Drain {
  public:
    explicit Drain(UniqueFd output) : output_(std::move(output)) {}
    const UniqueFd& fd() const { return output_; }
    std::string take() && { return std::move(bytes_); }

    // Reads what the pipe holds now into `buffer`, then keeps it.
    void read_some(std::array<char, CHUNK>& buffer) {
        const ssize_t got = ::read(output_.get(), buffer.data(), buffer.size());
        if (got > 0) {
            bytes_.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            output_.reset();
        } else if (errno != EAGAIN && errno != EINTR) {
            bytes_.clear();
            output_.reset();
        }
    }

  private:
    UniqueFd output_;
    std::string bytes_;
};

// Feeds the child while reading both of its output streams to their end, so that no
// pipe can fill up and stall it.
harness::Expected<void> pump(Feed& feed, std::array<Drain*, 2> drains) {
    SigpipeBlock sigpipe;
    std::array<char, CHUNK> buffer;
    for (;;) {
        std::array<pollfd, 3> polled{};
        nfds_t count = 0;
        if (feed.fd().valid()) {
            polled[count++] = {feed.fd().get(), POLLOUT, 0};
        }
        for (const auto* drain : drains) {
            if (drain->fd().valid()) {
                polled[count++] = {drain->fd().get(), POLLIN, 0};
            }
        }
        if (count == 0) {
            return {};
        }
        if (::poll(polled.data(), count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return harness::Error::from_errno(errno, "poll the child's pipes");
        }
        for (const auto& entry : std::span(polled.data(), count)) {
            if (entry.revents == 0) {
                continue;
            }
            if (entry.fd == feed.fd().get()) {
                feed.write_some(sigpipe);
            }
            for (auto* drain : drains) {
                if (entry.fd == drain->fd().get()) {
                    drain->read_some(buffer);
                }
            }
        }
    }
}

}  // namespace

harness::Expected<CommandOutput> run_output(const VeskCommand& command) {
    if (auto valid = validate(command); !valid) {
        return valid.error();
    }
    auto argv_texts = argument_texts(command);
    auto envp_texts = child_environment(command.env_changes);
    auto pipes = make_child_pipes();
    if (!pipes) {
        return pipes.error();
    }
    Child child(command.program.native(), command.sandbox);
    if (auto started = child.start(argv_texts, envp_texts, pipes.value()); !started) {
        return started.error();
    }
    // Our copies of the child's ends go, so that its exit shows up as end of file.
    pipes.value().input.read_end.reset();
    pipes.value().output.write_end.reset();
    pipes.value().error.write_end.reset();

    Feed feed(std::move(pipes.value().input.write_end),
              command.stdin_payload ? std::string_view(*command.stdin_payload) : "");
    Drain output(std::move(pipes.value().output.read_end));
    Drain error(std::move(pipes.value().error.read_end));
    const auto pumped = pump(feed, {&output, &error});
    const auto status = child.wait();
    if (!pumped) {
        return pumped.error();
    }
    if (!status) {
        return status.error();
    }
    return CommandOutput{ExitStatus::from_wait_status(status.value()), std::move(output).take(),
                         std::move(error).take()};
}

}  // namespace support
