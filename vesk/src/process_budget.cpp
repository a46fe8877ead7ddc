/*
 * Ends the process from a SIGALRM handler once its time is spent, after writing one line that
 * names the current activity. Arming stores the budget, installs the handler and starts a one-shot
 * timer; Activity objects swap the text the handler reads. The handler formats by hand into a
 * stack buffer, since allocation and stdio are not async-signal-safe.
 */
#include "process_budget.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>

namespace vesk {
namespace {

// Read by the signal handler: a lock-free pointer to a static text, and a number.
std::atomic<const char*> current_activity{"starting"};
long budget_ms = 0;
static_assert(std::atomic<const char*>::is_always_lock_free);

void append(char* line, std::size_t& length, std::size_t capacity, const char* text) {
    for (; *text != '\0' && length < capacity; ++text) {
        line[length++] = *text;
    }
}

// Digits come out lowest first and are copied back in reverse: 250 is stored as 0, 5, 2. The do
// loop makes zero print as "0".
void append_number(char* line, std::size_t& length, std::size_t capacity, long value) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof digits);
    while (n > 0 && length < capacity) {
        line[length++] = digits[--n];
    }
}

extern "C" void budget_spent(int) {
    char line[256];
    // One byte is held back so that the newline fits even when the text is cut off.
    constexpr std::size_t capacity = sizeof line - 1;
    std::size_t length = 0;
    append(line, length, capacity, "vesk: the ");
    append_number(line, length, capacity, budget_ms);
    append(line, length, capacity, " ms budget ran out while ");
    append(line, length, capacity, current_activity.load(std::memory_order_relaxed));
    append(line, length, capacity, "; stopped, a later turn goes on");
    line[length++] = '\n';
    for (const char* rest = line; length > 0;) {
        const ssize_t n = ::write(STDERR_FILENO, rest, length);
        if (n <= 0) {
            break;
        }
        rest += n;
        length -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

}  // namespace

void arm_process_budget(std::chrono::milliseconds budget) {
    // Set before the timer starts, because the handler prints it.
    budget_ms = static_cast<long>(budget.count());
    struct sigaction action {};
    action.sa_handler = budget_spent;
    sigemptyset(&action.sa_mask);
    // Without the handler, SIGALRM would kill the process by its default action, so no timer is
    // started.
    if (::sigaction(SIGALRM, &action, nullptr) != 0) {
        return;
    }
    // tv_usec must stay below one million, hence the split: 2500 ms becomes 2 s and 500000 us.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(seconds.count());
    timer.it_value.tv_usec = static_cast<suseconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(budget - seconds).count());
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

// Keeps the replaced text for the destructor, so nested activities must end in reverse order, as
// scoped objects do.
Activity::Activity(const char* what) : previous_(current_activity.exchange(what)) {}

Activity::~Activity() {
    current_activity.store(previous_);
}

}  // namespace vesk
