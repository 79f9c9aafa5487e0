#pragma once

#include <chrono>
#include <optional>

#include "platform/app_handle.h"
#include "platform/wall_clock.h"

namespace tavelmorn {

// The first check comes this long after start, later ones one day apart.
inline constexpr std::chrono::seconds k_first_update_check_delay{60};
inline constexpr std::chrono::seconds k_update_check_period{86'400};
// No single sleep is longer, so that a deadline passed while the computer slept comes due soon
// after it wakes.
inline constexpr std::chrono::seconds k_longest_update_check_sleep{600};

// The daily timer's deadline and period on the wall clock.
class DailyUpdateTimer {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    explicit DailyUpdateTimer(TimePoint now);

    // How long to sleep before asking again, or none when the deadline has been reached. After the
    // clock was set back no wait is longer than one period from `now`.
    std::optional<std::chrono::nanoseconds> wait(TimePoint now);
    // The deadline was reached at `now`: the next one is a day later.
    void fired(TimePoint now);

  private:
    TimePoint m_deadline;
    std::chrono::nanoseconds m_period;
};

// The body of the daily update-check thread: the loop on the platform's wall clock.
void daily_update_check_thread(AppHandle app);
// Posts `run_daily_update_check` whenever a deadline falls due and the setting is on. Never ends
// on the system clock; ends when a test's clock stops.
void daily_update_check_loop(AppHandle app, WallClock& clock);
// Main thread: a check whose failure is not shown.
void run_daily_update_check(AppHandle& app);

}  // namespace tavelmorn
