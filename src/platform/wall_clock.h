#pragma once

#include <chrono>

namespace tavelmorn {

// The wall clock (the system time, which the user or the system may set back or forward) and a
// sleep on it, for waits that must follow the calendar rather than the time the process ran.
class WallClock {
  public:
    virtual ~WallClock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
    // Sleeps for the duration. False when the clock has stopped for good, which only a test's
    // clock does at the end of its script: the waiting loop then ends.
    virtual bool sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The system's clock and std::this_thread::sleep_for.
WallClock& system_wall_clock();

}  // namespace tavelmorn
