#include "containment.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "support/processes.hpp"

namespace support::containment {

struct Slot {
    std::filesystem::path sandbox;  // empty: the child belongs to no sandbox
    pid_t pid = 0;                  // once started: the child, and the id of its group
    bool cancelled = false;         // its interrupt cleanup ran before it was started
};

namespace {

using Clock = std::chrono::steady_clock;

// How long an ending waits for killed processes to be gone: SIGKILL takes effect at
// once, unless a process is stuck in the kernel (a hung file system).
constexpr auto ENDING_LIMIT = std::chrono::seconds(5);

struct Group {
    std::filesystem::path sandbox;  // empty: ended when its first process ends
    bool running = true;            // its first process has not been reaped yet
};

struct Table {
    std::mutex mutex;               // over everything below, and over every start and every ending
    std::map<pid_t, Group> groups;  // by group id, the pid of its first process
    std::set<std::filesystem::path> open_sandboxes;
};

// Never destroyed: a test thread may still end a child while the process exits.
Table& table() {
    static auto* const instance = new Table;
    return *instance;
}

// Every orphan of a child's processes comes to this program rather than to init, where
// it could no longer be found.
harness::Expected<void> become_subreaper() {
    static const harness::Expected<void> made = []() -> harness::Expected<void> {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
            return harness::Error::from_errno(
                errno, "make this program the subreaper of what its children leave");
        }
        return {};
    }();
    return made;
}

// Kills (SIGKILL) every process of `groups` and every process that came to this program
// from a group that is not in the table (it left the group of a child, or its group has
// ended), until none of them runs or the time is up; reaps, unless `reaping` says not
// to, the ended ones that are this program's children, all but `kept` (a child that its
// runner reaps itself). The pids still running at the end; empty when all are gone.
// Called with the table's lock held: no child starts meanwhile, so a child of this
// program outside the table is never one being started.
std::vector<pid_t> end_processes(const Table& t, const std::set<pid_t>& groups, Reaping reaping,
                                 const std::set<pid_t>& kept) {
    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    const auto in_table = [&t](pid_t group) { return t.groups.contains(group); };
    const auto deadline = Clock::now() + ENDING_LIMIT;
    auto pause = std::chrono::milliseconds(1);
    std::set<pid_t> ended_before;  // seen ended by the look before
    for (;;) {
        for (const pid_t group : groups) {
            ::kill(-group, SIGKILL);
        }
        std::vector<pid_t> running;
        std::set<pid_t> ended;
        for (const auto& process : list_processes()) {
            const bool member = groups.contains(process.group);
            // The program's own group holds what the tests' code itself forked: never
            // touched.
            const bool stray =
                process.parent == self && !in_table(process.group) && process.group != own_group;
            if (!member && !stray) {
                continue;
            }
            if (process.alive()) {
                if (stray) {
                    // A stray that leads a group of its own takes that group with it.
                    ::kill(process.group == process.pid ? -process.pid : process.pid, SIGKILL);
                }
                running.push_back(process.pid);
                continue;
            }
            ended.insert(process.pid);
            if (reaping == Reaping::Reap && process.parent == self && !kept.contains(process.pid)) {
                ::waitpid(process.pid, nullptr, WNOHANG);
            }
        }
        // /proc is listed first and each process read after: one that ended in between
        // may have started another that only the next listing shows. The end is certain
        // once a look finds nothing running and nothing ended since the look before.
        if (running.empty() &&
            std::includes(ended_before.begin(), ended_before.end(), ended.begin(), ended.end())) {
            return running;
        }
        ended_before = std::move(ended);
        if (running.empty()) {
            continue;
        }
        if (Clock::now() >= deadline) {
            std::sort(running.begin(), running.end());
            return running;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Whether a process other than `leader` is in the leader's group.
bool has_others_in_group(pid_t leader) {
    const auto processes = list_processes();
    return std::any_of(processes.begin(), processes.end(), [leader](const ProcessStat& process) {
        return process.group == leader && process.pid != leader;
    });
}

}  // namespace

std::shared_ptr<Slot> reserve(std::filesystem::path sandbox) {
    auto slot = std::make_shared<Slot>();
    slot->sandbox = std::move(sandbox);
    return slot;
}

void kill_or_cancel(Slot& slot) {
    Table& t = table();
    const std::scoped_lock lock(t.mutex);
    if (slot.pid > 0) {
        ::kill(-slot.pid, SIGKILL);
    } else {
        slot.cancelled = true;
    }
}

harness::Expected<pid_t> start(Slot& slot, const std::function<harness::Expected<pid_t>()>& spawn) {
    if (auto made = become_subreaper(); !made) {
        return made.error();
    }
    Table& t = table();
    const std::scoped_lock lock(t.mutex);
    if (slot.cancelled) {
        return harness::Error::of(harness::ErrorKind::Interrupted,
                                  "the run was interrupted before the child started");
    }
    if (!slot.sandbox.empty() && !t.open_sandboxes.contains(slot.sandbox)) {
        slot.sandbox.clear();
    }
    auto pid = spawn();
    if (!pid) {
        return pid.error();
    }
    slot.pid = pid.value();
    t.groups[slot.pid] = Group{.sandbox = slot.sandbox, .running = true};
    return pid;
}

harness::Expected<int> finish(Slot& slot) {
    Table& t = table();
    const std::scoped_lock lock(t.mutex);
    const pid_t leader = slot.pid;
    const auto entry = t.groups.find(leader);
    const bool in_sandbox = entry != t.groups.end() && !entry->second.sandbox.empty() &&
                            t.open_sandboxes.contains(entry->second.sandbox);
    const bool left_to_sandbox = in_sandbox && has_others_in_group(leader);
    if (left_to_sandbox) {
        entry->second.running = false;
    } else {
        if (!in_sandbox) {
            // Killed while the leader, not yet reaped, keeps the group's id its own. What
            // escaped the group is ended here too: no sandbox will end it.
            static_cast<void>(end_processes(t, {leader}, Reaping::Reap, {leader}));
        }
        t.groups.erase(leader);
    }
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(leader, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped != leader) {
        if (left_to_sandbox) {
            t.groups.erase(leader);
        }
        return harness::Error::from_errno(errno, "reap");
    }
    return status;
}

void forget(Slot& slot) {
    Table& t = table();
    const std::scoped_lock lock(t.mutex);
    t.groups.erase(slot.pid);
}

void open_sandbox(const std::filesystem::path& path) {
    Table& t = table();
    const std::scoped_lock lock(t.mutex);
    t.open_sandboxes.insert(path);
}

std::vector<pid_t> close_sandbox(const std::filesystem::path& path, Reaping reaping) {
    Table& t = table();
    const std::scoped_lock lock(t.mutex);
    t.open_sandboxes.erase(path);
    std::set<pid_t> groups;
    std::set<pid_t> running;
    for (const auto& [id, group] : t.groups) {
        if (group.sandbox == path) {
            groups.insert(id);
            if (group.running) {
                running.insert(id);
            }
        }
    }
    auto left = end_processes(t, groups, reaping, running);
    if (reaping == Reaping::Reap) {
        for (const pid_t id : groups) {
            if (running.contains(id)) {
                t.groups[id].sandbox.clear();  // its runner ends it with its child
            } else {
                t.groups.erase(id);
            }
        }
    }
    return left;
}

}  // namespace support::containment
