#pragma once
// The process-wide lock that serialises the scenarios.

#include <mutex>
#include "harness/environment.hpp"

namespace support {

// Held by every test for its whole run: tests, their environment changes and their
// children never overlap. It is the harness's environment lock, so a test of the same
// program that changes the environment through harness::ScopedEnv waits for it too.
inline std::mutex& ENV_LOCK = harness::environment_lock();

}  // namespace support
