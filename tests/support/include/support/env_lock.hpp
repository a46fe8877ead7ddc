#pragma once
// The process-wide lock that serialises the scenarios.

#include <mutex>

namespace support {

// Held by every test for its whole run: tests, their environment changes and their
// children never overlap. Created unlocked before any test, never destroyed.
inline std::mutex ENV_LOCK;

}  // namespace support
