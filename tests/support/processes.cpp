/*
 * Takes a snapshot of the running processes from the stat files under /proc. list_processes()
 * hands the text of each numeric entry to parse_process_stat(), which consumes it from the front
 * with take_number(). Entries that cannot be read or parsed are left out without an error.
 */
#include "support/processes.hpp"

#include <dirent.h>

#include <charconv>
#include <memory>
#include <string>

#include "support/files.hpp"

namespace support {
namespace {

// The decimal number at the start of `text`, and the text after it and one space.
template <class Number>
std::optional<Number> take_number(std::string_view& text) {
    // On failure, a number too large for the type included, `text` is left as it was.
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return value;
}

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
    ProcessStat stat;
    const auto pid = take_number<pid_t>(text);
    // The name runs to the last ')': a name may itself hold ") ".
    const auto name_end = text.rfind(')');
    // In "7 (a) b) S 1 7" the pid is taken first, leaving "(a) b) S 1 7" with its last ')' at 5:
    // the state is at 7 and the parent starts at 9. The size test keeps these indexes in range.
    if (!pid || !text.starts_with('(') || name_end == std::string_view::npos ||
        text.size() < name_end + 4 || text[name_end + 1] != ' ' || text[name_end + 3] != ' ') {
        return std::nullopt;
    }
    stat.pid = *pid;
    stat.state = text[name_end + 2];
    text.remove_prefix(name_end + 4);
    const auto parent = take_number<pid_t>(text);
    const auto group = take_number<pid_t>(text);
    if (!parent || !group) {
        return std::nullopt;
    }
    stat.parent = *parent;
    stat.group = *group;
    return stat;
}

std::vector<ProcessStat> list_processes() {
    std::vector<ProcessStat> processes;
    const std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    // An unreadable /proc looks the same to the caller as an empty list.
    if (!proc) {
        return processes;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        // A process may end between the listing and this read, so a failure just skips it.
        if (auto text = read_file(std::string("/proc/") + entry->d_name + "/stat")) {
            if (auto stat = parse_process_stat(text.value())) {
                processes.push_back(*stat);
            }
        }
    }
    return processes;
}

}  // namespace support
