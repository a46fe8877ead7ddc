#pragma once
// Everything a test starts ends with it. Each child runs in a process group of its own;
// this program is the subreaper of whatever a child leaves when its parent ends; and a
// child that belongs to a sandbox leaves its group to that sandbox, whose release ends
// the group, and every process that left its group and came to this program, before
// its tree is removed. One table, under one lock, holds the groups and the open
// sandboxes: a child is in it from the moment it exists, and nothing is ended while a
// child is being started.
//
// Kept unreaped until its group is ended: a group's id is the pid of its first process,
// which cannot be reused while any process of the group, alive or not yet reaped,
// remains. The groups that a group's processes leave behind come to this program, and
// only these functions reap them, so a group is never signalled once its id could have
// been given to another.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "harness/result.hpp"

namespace support::containment {

// A child's place in the table, taken before the child is started and shared with the
// interrupt's cleanup of the child.
struct Slot;

// A place for a child that belongs to the sandbox at `sandbox` (empty: to none).
std::shared_ptr<Slot> reserve(std::filesystem::path sandbox);

// The interrupt's cleanup of a child: its whole group is killed when it has been
// started, and it is never started when not.
void kill_or_cancel(Slot& slot);

// Starts the child through `spawn`, which must start it in a process group of its own,
// unless its cleanup has run; the child's pid. A slot whose sandbox is no longer open
// belongs to none.
harness::Expected<pid_t> start(Slot& slot, const std::function<harness::Expected<pid_t>()>& spawn);

// Called once the child has ended (seen, not reaped) and its interrupt cleanup is gone:
// when its group still holds other processes and its sandbox is open, the group is left
// to the sandbox; otherwise the group, and what left any group, is ended now. Then the
// child is reaped: its wait status.
harness::Expected<int> finish(Slot& slot);

// The child could not be waited for (the system reaped it itself): it is forgotten, and
// its group, whose id may already be another's, is not signalled.
void forget(Slot& slot);

// A sandbox to which children may belong, from before its directory exists.
void open_sandbox(const std::filesystem::path& path);

// Whether the processes found ended are reaped: not while the run ends by an interrupt,
// as the tests' threads may still be waiting for them.
enum class Reaping { Reap, Leave };

// Closes the sandbox to new children, ends (SIGKILL) every group that belongs to it and
// every process that left its group and came to this program, and waits for them to be
// gone (5 s at most). The pids still running when the time is up: empty once all are gone.
std::vector<pid_t> close_sandbox(const std::filesystem::path& path, Reaping reaping);

}  // namespace support::containment
