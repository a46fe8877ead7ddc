/*
 * Keeps one process-wide list of the tests in progress and prints it when the process ends
 * unexpectedly. Each RunningTest object adds an entry when built and removes it when destroyed,
 * both under the list's mutex. write_unexpected_end tries briefly for that same mutex and, once it
 * holds it, writes the names and then the captured outputs from the one locked state.
 */
#include "running.hpp"

#include <mutex>
#include <vector>

#include "signal_safe.hpp"

namespace harness::detail {
namespace {

// Both pointers are borrowed, so the test and its capture must outlive the RunningTest that
// registered them.
struct Entry {
    std::uint64_t id = 0;
    const TestDesc* test = nullptr;
    const CaptureBuffer* output = nullptr;
};

struct Registry {
    std::mutex mutex;
    // Ids are not reused when a test ends, so an entry stays identifiable even if the same test is
    // listed twice.
    std::uint64_t next_id = 0;
    std::vector<Entry> entries;  // in the order the tests started
};

// Never destroyed: an exit handler reads it after static destructors may have run.
Registry& registry() {
    static auto* const instance = new Registry;
    return *instance;
}

void write_names(int fd, const std::vector<Entry>& entries) {
    if (entries.empty()) {
        write_raw(fd, " while no test was running\n");
        return;
    }
    write_raw(fd, " during test(s) ");
    bool first = true;
    for (const Entry& entry : entries) {
        write_raw(fd, first ? "" : ", ");
        write_raw(fd, entry.test->name);
        first = false;
    }
    write_raw(fd, "\n");
}

void write_outputs(int fd, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        // The visitor leaves an empty capture out altogether, heading included. A capture that
        // could not be visited still gets a line, so that its absence is not taken for silence.
        const bool read = entry.output->try_visit([&](std::string_view text) {
            if (text.empty()) {
                return;
            }
            write_raw(fd, "\n---- ");
            write_raw(fd, entry.test->name);
            write_raw(fd, " stdout ----\n");
            write_raw(fd, text);
            // `back()` needs a non-empty text, which the early return above ensures.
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

RunningTest::RunningTest(const TestDesc& test, const CaptureBuffer& output) {
    Registry& reg = registry();
    const std::lock_guard lock(reg.mutex);
    id_ = reg.next_id++;
    reg.entries.push_back({id_, &test, &output});
}

RunningTest::~RunningTest() {
    Registry& reg = registry();
    const std::lock_guard lock(reg.mutex);
    // Found by id and not by position, since tests on several threads can finish in another order
    // than they started.
    std::erase_if(reg.entries, [&](const Entry& entry) { return entry.id == id_; });
}

void write_unexpected_end(int fd, std::initializer_list<std::string_view> head, bool with_output) {
    write_raw(fd, "error: ");
    for (const std::string_view part : head) {
        write_raw(fd, part);
    }
    Registry& reg = registry();
    // The line begun with "error: " is completed even without the list, so the cause still shows
    // when another thread, or the interrupted one, holds the mutex.
    if (!try_lock_briefly(reg.mutex)) {
        write_raw(fd, " (the running tests could not be read)\n");
        return;
    }
    // The mutex is already held here; the guard only takes over releasing it, as locking it a
    // second time would be undefined.
    const std::lock_guard lock(reg.mutex, std::adopt_lock);
    write_names(fd, reg.entries);
    if (with_output) {
        write_outputs(fd, reg.entries);
    }
}

}  // namespace harness::detail
