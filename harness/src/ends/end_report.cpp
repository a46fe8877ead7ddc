#include "end_report.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "running_tests.hpp"
#include "signal_safe.hpp"

namespace harness::detail {
namespace {

// The process whose run is armed; 0 when none is.
std::atomic<pid_t> armed_for{0};

// Linux keeps 15 bytes of a thread's name; a test thread is named after its test.
constexpr std::size_t THREAD_NAME_MAX = 15;

// Which running tests the calling thread belongs to, as far as can be known.
class ThisThread {
  public:
    explicit ThisThread(EndCause cause) {
        if (cause == EndCause::Outside) {
            return;
        }
        own_ = running_id_of_this_thread();
        named_ = ::prctl(PR_GET_NAME, name_) == 0;
        name_[THREAD_NAME_MAX] = '\0';
    }

    // Forgets the id of a test that is no longer running (a thread that a finished test
    // left behind carries it still): the name tells what is known then.
    void settle(const std::vector<RunningEntry>& entries) {
        const bool running =
            std::any_of(entries.begin(), entries.end(),
                        [&](const RunningEntry& entry) { return entry.id == own_; });
        if (!running) {
            own_ = NO_RUNNING_ID;
        }
    }

    bool blames_none() const { return own_ == NO_RUNNING_ID && !named_; }

    bool belongs_to(const RunningEntry& entry) const {
        if (own_ != NO_RUNNING_ID) {
            return entry.id == own_;
        }
        return named_ && entry.test->name.substr(0, THREAD_NAME_MAX) == std::string_view(name_);
    }

    // The thread's name, control bytes shown as '?'.
    void write_name(int fd) const {
        for (const char* at = name_; *at != '\0'; ++at) {
            const auto byte = static_cast<unsigned char>(*at);
            const char shown = byte < 0x20 || byte == 0x7f ? '?' : *at;
            write_raw(fd, std::string_view(&shown, 1));
        }
    }

  private:
    std::uint64_t own_ = NO_RUNNING_ID;
    bool named_ = false;
    char name_[THREAD_NAME_MAX + 1] = {};
};

// "a, b": first the tests the thread belongs to, then the others, each in starting order.
void write_names(int fd, const std::vector<RunningEntry>& entries, const ThisThread& thread) {
    bool first = true;
    for (const bool belongs : {true, false}) {
        for (const RunningEntry& entry : entries) {
            if (thread.belongs_to(entry) == belongs) {
                write_raw(fd, first ? "" : ", ");
                write_raw(fd, entry.test->name);
                first = false;
            }
        }
    }
}

void write_head_end(int fd, const std::vector<RunningEntry>& entries, const ThisThread& thread,
                    EndCause cause) {
    const bool known = cause == EndCause::Outside ||
                       std::any_of(entries.begin(), entries.end(), [&](const RunningEntry& entry) {
                           return thread.belongs_to(entry);
                       });
    if (entries.empty()) {
        write_raw(fd, " while no test was running\n");
        return;
    }
    if (!known && !thread.blames_none()) {
        write_raw(fd, " on thread \"");
        thread.write_name(fd);
        write_raw(fd, "\", not known to belong to a running test; test(s) running: ");
    } else {
        write_raw(fd, " during test(s) ");
    }
    write_names(fd, entries, thread);
    write_raw(fd, "\n");
}

void write_outputs(int fd, const std::vector<RunningEntry>& entries, const ThisThread& thread) {
    for (const bool belongs : {true, false}) {
        for (const RunningEntry& entry : entries) {
            if (thread.belongs_to(entry) != belongs) {
                continue;
            }
            entry.output->visit_so_far([&](std::string_view text) {
                if (text.empty()) {
                    return;
                }
                write_raw(fd, "\n---- ");
                write_raw(fd, entry.test->name);
                write_raw(fd, " stdout ----\n");
                write_raw(fd, text);
                write_raw(fd, text.back() == '\n' ? "" : "\n");
            });
        }
    }
}

}  // namespace

void write_unexpected_end(int fd, std::initializer_list<std::string_view> head, EndCause cause) {
    write_raw(fd, "error: ");
    for (const std::string_view part : head) {
        write_raw(fd, part);
    }
    ThisThread thread(cause);
    const bool read = RunningTable::instance().try_visit([&](const auto& entries) {
        thread.settle(entries);
        write_head_end(fd, entries, thread, cause);
        if (cause == EndCause::ThisThread) {
            write_outputs(fd, entries, thread);
        }
    });
    if (!read) {
        write_raw(fd, " (the running tests could not be read)\n");
    }
}

bool armed_here() {
    return armed_for.load() == ::getpid();
}

void arm_end_report() {
    armed_for.store(::getpid());
}

void disarm_end_report() {
    armed_for.store(0);
}

}  // namespace harness::detail
