// run_output: one child with all three streams piped, fed and drained by a single
// poll() loop on the calling thread, then reaped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "support/runner.hpp"
#include "support/unique_fd.hpp"

namespace support {
namespace {

constexpr std::size_t CHUNK = 65536;

harness::Error invalid_input(std::string message) {
    return harness::Error{harness::ErrorKind::InvalidInput, EINVAL, std::move(message)};
}

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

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

// A started child; always reaped, at the latest when the owner goes.
class Child {
  public:
    Child(pid_t pid, std::string program) : pid_(pid), program_(std::move(program)) {}
    ~Child() {
        if (pid_ > 0) {
            static_cast<void>(wait());
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits without a time limit and returns the wait status. A wait that fails (with
    // SIGCHLD ignored the system reaps the child itself and says ECHILD) is an error:
    // there is no status to report, least of all a successful one.
    harness::Expected<int> wait() {
        int status = 0;
        pid_t waited = 0;
        while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        const int error = errno;
        const pid_t pid = std::exchange(pid_, -1);
        if (waited < 0) {
            return harness::Error::from_errno(
                error, fmt::format("wait for {} (pid {})", harness::quoted(program_), pid));
        }
        return status;
    }

  private:
    pid_t pid_;
    std::string program_;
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

struct Captured {
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Feeds `payload` to `input` (closed at the end or on the first write error) while
// reading `output` and `error` to their end, so that no pipe can fill up and stall
// the child. A stream whose reading fails is returned empty.
harness::Expected<Captured> pump(UniqueFd input, std::string_view payload, UniqueFd output,
                                 UniqueFd error) {
    SigpipeBlock sigpipe;
    Captured captured;
    std::array<UniqueFd*, 2> readers{&output, &error};
    std::array<std::string*, 2> sinks{&captured.stdout_bytes, &captured.stderr_bytes};
    if (payload.empty()) {
        input.reset();
    } else {
        ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
    }
    std::array<char, CHUNK> buffer;
    while (input.valid() || output.valid() || error.valid()) {
        std::array<pollfd, 3> polled{};
        nfds_t count = 0;
        if (input.valid()) {
            polled[count++] = {input.get(), POLLOUT, 0};
        }
        for (auto* reader : readers) {
            if (reader->valid()) {
                polled[count++] = {reader->get(), POLLIN, 0};
            }
        }
        if (::poll(polled.data(), count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return harness::Error::from_errno(errno, "poll the child's pipes");
        }
        for (nfds_t k = 0; k < count; ++k) {
            const auto& entry = polled[k];
            if (entry.revents == 0) {
                continue;
            }
            if (entry.fd == input.get()) {
                const ssize_t written =
                    ::write(input.get(), payload.data(), std::min(payload.size(), CHUNK));
                if (written >= 0) {
                    payload.remove_prefix(static_cast<std::size_t>(written));
                    if (payload.empty()) {
                        input.reset();
                    }
                } else if (errno != EAGAIN && errno != EINTR) {
                    // The child stopped reading (or has exited): the rest is dropped.
                    if (errno == EPIPE) {
                        sigpipe.note_raised();
                    }
                    input.reset();
                }
                continue;
            }
            for (std::size_t r = 0; r < readers.size(); ++r) {
                if (entry.fd != readers[r]->get()) {
                    continue;
                }
                const ssize_t got = ::read(entry.fd, buffer.data(), buffer.size());
                if (got > 0) {
                    sinks[r]->append(buffer.data(), static_cast<std::size_t>(got));
                } else if (got == 0) {
                    readers[r]->reset();
                } else if (errno != EAGAIN && errno != EINTR) {
                    sinks[r]->clear();
                    readers[r]->reset();
                }
            }
        }
    }
    return captured;
}

}  // namespace

harness::Expected<CommandOutput> run_output(const VeskCommand& command) {
    if (auto valid = validate(command); !valid) {
        return valid.error();
    }
    std::vector<std::string> argv_texts{command.program.native()};
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    auto envp_texts = child_environment(command.env_changes);
    auto argv = pointers(argv_texts);
    auto envp = pointers(envp_texts);

    auto input = make_pipe();
    auto output = make_pipe();
    auto error = make_pipe();
    for (const auto* pipe : {&input, &output, &error}) {
        if (!*pipe) {
            return pipe->error();
        }
    }

    SpawnActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), input.value().read_end.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), output.value().write_end.get(),
                                       STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), error.value().write_end.get(), STDERR_FILENO);
    // Whatever else this process holds open without close-on-exec (descriptors of
    // whoever launched it) stays here: the tool gets its three streams and no more.
    if (const int closing = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
        closing != 0) {
        return harness::Error::from_errno(closing, "close the other descriptors in the child");
    }
    // The child starts with no signal blocked and SIGPIPE at its default action,
    // whatever the calling thread has.
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &pipe_only);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv_texts.front().c_str(), actions.get(),
                                       attributes.get(), argv.data(), envp.data());
    if (spawned != 0) {
        return harness::Error::from_errno(
            spawned, fmt::format("spawn {}", harness::quoted(command.program.native())));
    }
    Child child(pid, command.program.native());
    // Our copies of the child's ends go, so that its exit shows up as end of file.
    input.value().read_end.reset();
    output.value().write_end.reset();
    error.value().write_end.reset();

    const std::string_view payload =
        command.stdin_payload ? std::string_view(*command.stdin_payload) : std::string_view();
    auto captured = pump(std::move(input.value().write_end), payload,
                         std::move(output.value().read_end), std::move(error.value().read_end));
    const auto status = child.wait();
    if (!captured) {
        return captured.error();
    }
    if (!status) {
        return status.error();
    }
    return CommandOutput{ExitStatus::from_wait_status(status.value()),
                         std::move(captured.value().stdout_bytes),
                         std::move(captured.value().stderr_bytes)};
}

}  // namespace support
