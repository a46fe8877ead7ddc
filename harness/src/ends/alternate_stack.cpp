#include "alternate_stack.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <new>

namespace harness::detail {

std::size_t alternate_stack_size() {
    static const std::size_t size = [] {
        const std::size_t least = std::size_t{64} * 1024;
        const long advised = ::sysconf(_SC_SIGSTKSZ);
        return std::max(advised > 0 ? static_cast<std::size_t>(advised) : 0, least);
    }();
    return size;
}

void use_alternate_stack_for_life(char* memory) {
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = alternate_stack_size();
    stack_t previous{};
    if (::sigaltstack(&stack, &previous) == 0 && (previous.ss_flags & SS_DISABLE) == 0) {
        ::sigaltstack(&previous, nullptr);  // a sanitizer's, which its handler expects
    }
}

AlternateSignalStack::AlternateSignalStack() {
    if (::sigaltstack(nullptr, &previous_) != 0 || (previous_.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    const std::size_t size = alternate_stack_size();
    // Left uninitialised: only a signal's handler ever touches it. Without the memory the
    // thread runs as it would have, only a stack overflow goes unreported.
    memory_.reset(new (std::nothrow) char[size]);
    if (!memory_) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        memory_.reset();
    }
}

AlternateSignalStack::~AlternateSignalStack() {
    if (memory_) {
        ::sigaltstack(&previous_, nullptr);
    }
}

}  // namespace harness::detail
