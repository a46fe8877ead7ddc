#include "harness/interrupt.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "interrupt.hpp"

namespace harness {
namespace {

// The registered cleanups by registration number: iterated backwards, newest first.
struct Registry {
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
Registry& registry() {
    static auto* const instance = new Registry;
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
    Registry& reg = registry();
    ++reg.arriving;
    std::unique_lock lock(reg.mutex);
    if (reg.run_ending) {
        // Made after the cleanups ran: nothing else will undo it.
        lock.unlock();
        try {
            undo();
        } catch (...) {
            // As in run_interrupt_cleanups: the run ends anyway.
        }
        lock.lock();
        --reg.arriving;
        reg.settled.notify_all();
        lock.unlock();
        wait_for_the_end();
    }
    --reg.arriving;
    id_ = reg.next_id++;
    reg.cleanups.emplace(id_, std::move(undo));
}

InterruptCleanup::~InterruptCleanup() {
    Registry& reg = registry();
    const std::scoped_lock lock(reg.mutex);
    reg.cleanups.erase(id_);
}

namespace detail {

void run_interrupt_cleanups(AfterCleanups after) {
    Registry& reg = registry();
    // Held while the cleanups run: a resource being released meanwhile waits, so a
    // cleanup never acts on something its owner has already let go of.
    std::unique_lock lock(reg.mutex);
    if (after == AfterCleanups::RunEnding) {
        reg.run_ending = true;
    }
    for (auto it = reg.cleanups.rbegin(); it != reg.cleanups.rend(); ++it) {
        try {
            it->second();
        } catch (...) {
            // An interrupted run ends anyway; one cleanup's failure must not stop the rest.
        }
    }
    reg.cleanups.clear();
    if (after == AfterCleanups::RunEnding) {
        // Those that waited for the lock meanwhile undo what they made now: a second at
        // most, as an undo may hang where the cleanups cannot know.
        reg.settled.wait_for(lock, std::chrono::seconds(1), [&reg] { return reg.arriving == 0; });
    }
}

}  // namespace detail

void stop_if_interrupted() {
    if (registry().run_ending) {
        wait_for_the_end();
    }
}

}  // namespace harness
