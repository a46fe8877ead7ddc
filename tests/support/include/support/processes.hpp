#pragma once
// The processes of the machine as /proc shows them: what the containment of the tests'
// children reads to find a group's members and what was handed to this program.

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace support {

// One process: its id, state letter, parent and process group.
struct ProcessStat {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;

    // Not yet ended: a zombie ('Z') or a dead process ('X') runs no more.
    bool alive() const { return state != 'Z' && state != 'X'; }
};

// The process that the text of /proc/<pid>/stat describes: "pid (name) state ppid pgrp
// ...", where the name may hold spaces and parentheses. Absent when the text is not of
// that form.
std::optional<ProcessStat> parse_process_stat(std::string_view text);

// Every process /proc lists now; one that ends while it is read is left out.
std::vector<ProcessStat> list_processes();

}  // namespace support
