/*
 * Gives signal handlers bounded locking, raw writes and joining into a fixed buffer, all without
 * allocating. RawFdSink gathers small pieces and hands them to write_raw, which gives up quietly
 * when the descriptor fails.
 */
#include "signal_safe.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace harness::detail {

bool try_lock_briefly(std::mutex& mutex) {
    // Other holders keep the lock for one short step: a fifth of a second is plenty.
    constexpr int attempts = 200;
    // One millisecond, so 200 attempts make the fifth of a second; a signal can cut a pause short.
    const timespec pause{0, 1'000'000};
    for (int i = 0; i < attempts; ++i) {
        if (mutex.try_lock()) {
            return true;
        }
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

void write_raw(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Another error, or a write that takes nothing, drops the rest: retrying might never end.
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

const char* signal_abbreviation(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation != nullptr ? abbreviation : "?";
}

const char* signal_description(int signal) {
    const char* description = ::sigdescr_np(signal);
    return description != nullptr ? description : "unknown signal";
}

std::string_view join_into(std::span<char> buffer, std::initializer_list<std::string_view> parts) {
    std::size_t used = 0;
    for (const std::string_view part : parts) {
        // `used` never passes the buffer's size, so the subtraction cannot wrap. With 10 bytes,
        // parts of 8 and 5 copy 8 and 2.
        const std::size_t taken = std::min(part.size(), buffer.size() - used);
        std::memcpy(buffer.data() + used, part.data(), taken);
        used += taken;
    }
    return {buffer.data(), used};
}

void RawFdSink::write(std::string_view text) {
    if (text.size() > sizeof buffer_ - used_) {
        flush();
    }
    // Text this long has always forced the flush above, so writing it directly keeps the order.
    if (text.size() > sizeof buffer_) {
        write_raw(fd_, text);
        return;
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
}

void RawFdSink::flush() {
    write_raw(fd_, std::string_view(buffer_, used_));
    used_ = 0;
}

}  // namespace harness::detail
