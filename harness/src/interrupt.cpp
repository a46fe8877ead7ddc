#include "harness/interrupt.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "interrupt.hpp"

namespace harness {
namespace {

// The registered cleanups by registration number: iterated backwards, newest first.
struct Registry {
    std::mutex mutex;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::function<void()>> cleanups;
};

// Never destroyed: a test thread may still unregister while the process exits.
Registry& registry() {
    static auto* const instance = new Registry;
    return *instance;
}

}  // namespace

InterruptCleanup::InterruptCleanup(std::function<void()> undo) {
    Registry& reg = registry();
    const std::scoped_lock lock(reg.mutex);
    id_ = reg.next_id++;
    reg.cleanups.emplace(id_, std::move(undo));
}

InterruptCleanup::~InterruptCleanup() {
    Registry& reg = registry();
    const std::scoped_lock lock(reg.mutex);
    reg.cleanups.erase(id_);
}

namespace detail {

void run_interrupt_cleanups() {
    Registry& reg = registry();
    // Held while the cleanups run: a resource being released meanwhile waits, so a
    // cleanup never acts on something its owner has already let go of.
    const std::scoped_lock lock(reg.mutex);
    for (auto it = reg.cleanups.rbegin(); it != reg.cleanups.rend(); ++it) {
        try {
            it->second();
        } catch (...) {
            // An interrupted run ends anyway; one cleanup's failure must not stop the rest.
        }
    }
    reg.cleanups.clear();
}

}  // namespace detail
}  // namespace harness
