#include "end_report.hpp"

#include <unistd.h>

#include <atomic>
#include <vector>

#include "running_tests.hpp"
#include "signal_safe.hpp"

namespace harness::detail {
namespace {

// The process whose run is armed; 0 when none is.
std::atomic<pid_t> armed_for{0};

void write_names(int fd, const std::vector<RunningEntry>& entries) {
    if (entries.empty()) {
        write_raw(fd, " while no test was running\n");
        return;
    }
    write_raw(fd, " during test(s) ");
    bool first = true;
    for (const RunningEntry& entry : entries) {
        write_raw(fd, first ? "" : ", ");
        write_raw(fd, entry.test->name);
        first = false;
    }
    write_raw(fd, "\n");
}

void write_outputs(int fd, const std::vector<RunningEntry>& entries) {
    for (const RunningEntry& entry : entries) {
        const bool read = entry.output->try_visit([&](std::string_view text) {
            if (text.empty()) {
                return;
            }
            write_raw(fd, "\n---- ");
            write_raw(fd, entry.test->name);
            write_raw(fd, " stdout ----\n");
            write_raw(fd, text);
            write_raw(fd, text.back() == '\n' ? "" : "\n");
        });
        if (!read) {
            write_raw(fd, "\n---- ");
            write_raw(fd, entry.test->name);
            write_raw(fd, " stdout: could not be read ----\n");
        }
    }
}

}  // namespace

void write_unexpected_end(int fd, std::initializer_list<std::string_view> head, bool with_output) {
    write_raw(fd, "error: ");
    for (const std::string_view part : head) {
        write_raw(fd, part);
    }
    const bool read = RunningTable::instance().try_visit([&](const auto& entries) {
        write_names(fd, entries);
        if (with_output) {
            write_outputs(fd, entries);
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
