#include "deadline.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace vesk {

bool pause_before_retry(Deadline deadline, int tries) {
    using std::chrono::milliseconds;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return false;
    }
    // 1, 2, 4 ... 32 ms: quick for a short hold, few wake-ups for a long one.
    const auto pause = std::min<Clock::duration>(left, milliseconds(1 << std::clamp(tries, 0, 5)));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace vesk
