#pragma once
// The hook's budget as a property of the process: once it is spent, the process ends with
// status 0 wherever it is (in a blocking open, SQLite's own retries, a read that trickles),
// after one line on stderr that says what it was doing. Every state the hook leaves is
// safe to be killed in, so ending anywhere is safe; the work is left for a later turn.

#include <chrono>

namespace vesk {

// Ends the process when `budget` has passed from now: a timer whose handler writes the
// line and calls _exit(0), both async-signal-safe.
void arm_process_budget(std::chrono::milliseconds budget);

// What the process is doing, for that line, while it lives; the previous activity comes
// back when it goes. `what` is a static text ("reading the hook payload").
class Activity {
  public:
    explicit Activity(const char* what);
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;
    ~Activity();

  private:
    const char* previous_;
};

}  // namespace vesk
