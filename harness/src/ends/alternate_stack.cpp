#include "alternate_stack.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <new>

namespace harness::detail {

AlternateSignalStack::AlternateSignalStack() {
    if (::sigaltstack(nullptr, &previous_) != 0 || (previous_.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    // The report needs little; a sanitizer's handler run after it needs more.
    constexpr std::size_t least = std::size_t{64} * 1024;
    const long advised = ::sysconf(_SC_SIGSTKSZ);
    const std::size_t size = std::max(advised > 0 ? static_cast<std::size_t>(advised) : 0, least);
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
