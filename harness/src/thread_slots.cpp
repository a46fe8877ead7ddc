/*
 * Runs one thread at a time on a block of memory that is kept between threads. Starting joins the
 * previous thread, maps the block if needed and creates a thread that enters at run, which sets up
 * the alternate signal stack before calling the body. The body and its argument travel through the
 * slot's fields, so the slot must outlive its thread; the destructor's join ensures that.
 */
#include "thread_slots.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "ends/alternate_stack.hpp"

namespace harness::detail {
namespace {

std::size_t page_size() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

// Rounds up to a multiple of `unit`: 5000 with a unit of 4096 gives 9095 / 4096 * 4096 = 8192.
std::size_t round_up(std::size_t size, std::size_t unit) {
    return (size + unit - 1) / unit * unit;
}

// The stack glibc would give a new thread (from RLIMIT_STACK, as at start-up).
std::size_t default_stack_size() {
    std::size_t size = 0;
    pthread_attr_t attributes;
    if (::pthread_getattr_default_np(&attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &size);
        ::pthread_attr_destroy(&attributes);
    }
    // A failed query leaves 0, which falls back to 8 MiB.
    return size >= static_cast<std::size_t>(PTHREAD_STACK_MIN) ? size : std::size_t{8} << 20;
}

}  // namespace

ThreadSlot::~ThreadSlot() {
    join();
    if (memory_ != nullptr) {
        ::munmap(memory_, mapped_);
    }
}

bool ThreadSlot::map() {
    // Mapping is tried once: a failure is remembered, and later threads get glibc's stack.
    if (memory_ != nullptr || unmappable_) {
        return memory_ != nullptr;
    }
    const std::size_t page = page_size();
    const std::size_t alternate = round_up(alternate_stack_size(), page);
    stack_size_ = round_up(default_stack_size(), page);
    mapped_ = alternate + page + stack_size_;
    // Touched only as the stacks grow: pages no test reaches are never backed.
    void* const memory = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) {
        unmappable_ = true;
        return false;
    }
    memory_ = static_cast<char*>(memory);
    // The guard page: an overflow faults there, and its report runs on the alternate stack.
    if (::mprotect(memory_ + alternate, page, PROT_NONE) != 0) {
        ::munmap(memory_, mapped_);
        memory_ = nullptr;
        unmappable_ = true;
    }
    return memory_ != nullptr;
}

Expected<void> ThreadSlot::start(void (*body)(void*), void* argument) {
    // The last thread reads these fields and runs on this stack, so it must end before either is
    // reused.
    join();
    body_ = body;
    argument_ = argument;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    // The attribute takes the stack's lowest address, which lies just past the alternate stack and
    // the guard page.
    if (map()) {
        ::pthread_attr_setstack(&attributes, memory_ + (mapped_ - stack_size_), stack_size_);
    }
    const int error = ::pthread_create(&thread_, &attributes, &ThreadSlot::run, this);
    ::pthread_attr_destroy(&attributes);
    // pthread_create returns its error number and does not set errno.
    if (error != 0) {
        return Error::of(ErrorKind::Other, std::system_category().message(error));
    }
    joinable_ = true;
    return {};
}

void ThreadSlot::join() {
    if (joinable_) {
        ::pthread_join(thread_, nullptr);
        joinable_ = false;
    }
}

void* ThreadSlot::run(void* slot) {
    auto* const self = static_cast<ThreadSlot*>(slot);
    if (self->memory_ != nullptr) {
        use_alternate_stack_for_life(self->memory_);
        self->body_(self->argument_);
    } else {
        const AlternateSignalStack own;
        self->body_(self->argument_);
    }
    return nullptr;
}

}  // namespace harness::detail
