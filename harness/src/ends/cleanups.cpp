#include "cleanups.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "harness/interrupt.hpp"

namespace harness {
namespace {

// The registered cleanups by registration number: iterated backwards, newest first.
struct CleanupList {
    std::mutex mutex;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::function<void()>> cleanups;
    std::atomic<bool> run_ending{false};  // the cleanups ran for good: the process ends
    // Registrations under way: those that meet the end of the run undo what they made,
    // and the end waits for them (for a moment) so that nothing they made outlives it.
    std::atomic<int> arriving{0};
    std::condition_variable settled;  // a registration under way is done
};

// Never destroyed: a test thread may still unregister while the process exits.
CleanupList& cleanup_list() {
    static auto* const instance = new CleanupList;
    return *instance;
}

// The interrupt's thread ends the process soon; this thread only must not act before.
[[noreturn]] void wait_for_the_end() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

}  // namespace

InterruptCleanup::InterruptCleanup(std::function<void()> undo) {
    CleanupList& list = cleanup_list();
    ++list.arriving;
    std::unique_lock lock(list.mutex);
    if (list.run_ending) {
        // Made after the cleanups ran: nothing else will undo it.
        lock.unlock();
        try {
            undo();
        } catch (...) {
            // As in run_interrupt_cleanups: the run ends anyway.
        }
        lock.lock();
        --list.arriving;
        list.settled.notify_all();
        lock.unlock();
        wait_for_the_end();
    }
    --list.arriving;
    id_ = list.next_id++;
    list.cleanups.emplace(id_, std::move(undo));
}

InterruptCleanup::~InterruptCleanup() {
    CleanupList& list = cleanup_list();
    const std::scoped_lock lock(list.mutex);
    list.cleanups.erase(id_);
}

namespace detail {

void run_interrupt_cleanups(AfterCleanups after) {
    CleanupList& list = cleanup_list();
    // Held while the cleanups run: a resource being released meanwhile waits, so a
    // cleanup never acts on something its owner has already let go of.
    std::unique_lock lock(list.mutex);
    if (after == AfterCleanups::RunEnding) {
        list.run_ending = true;
    }
    for (auto it = list.cleanups.rbegin(); it != list.cleanups.rend(); ++it) {
        try {
            it->second();
        } catch (...) {
            // An interrupted run ends anyway; one cleanup's failure must not stop the rest.
        }
    }
    list.cleanups.clear();
    if (after == AfterCleanups::RunEnding) {
        // Those that waited for the lock meanwhile undo what they made now: a second at
        // most, as an undo may hang where the cleanups cannot know.
        list.settled.wait_for(lock, std::chrono::seconds(1),
                              [&list] { return list.arriving == 0; });
    }
}

}  // namespace detail

void stop_if_interrupted() {
    if (cleanup_list().run_ending) {
        wait_for_the_end();
    }
}

}  // namespace harness
