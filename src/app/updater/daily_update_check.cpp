/*
 * Sleeps in short stretches until a wall-clock deadline, then posts an update check to the main
 * thread and sets the next deadline. The setting is read again at each deadline, so switching it
 * needs no restart.
 */
#include "app/updater/daily_update_check.h"

#include <algorithm>

#include "app/updater/update_check.h"
#include "settings/app_settings.h"

namespace tavelmorn {

DailyUpdateTimer::DailyUpdateTimer(TimePoint now)
    : m_deadline(now + k_first_update_check_delay), m_period(k_first_update_check_delay) {}

std::optional<std::chrono::nanoseconds> DailyUpdateTimer::wait(TimePoint now) {
    // Caps the wait after the clock is set back. With a deadline at 12:00 tomorrow and a clock
    // moved from 12:00 to 09:00 today, the deadline becomes 09:00 tomorrow.
    m_deadline = std::min(m_deadline, now + m_period);
    if (m_deadline <= now) return std::nullopt;
    return std::min<std::chrono::nanoseconds>(m_deadline - now, k_longest_update_check_sleep);
}

void DailyUpdateTimer::fired(TimePoint now) {
    m_deadline = now + k_update_check_period;
    m_period = k_update_check_period;
}

void daily_update_check_thread(AppHandle app) {
    daily_update_check_loop(app, app.wall_clock());
}

void daily_update_check_loop(AppHandle app, WallClock& clock) {
    DailyUpdateTimer timer(clock.now());
    while (true) {
        if (auto sleep = timer.wait(clock.now())) {
            if (!clock.sleep_for(*sleep)) return;
            continue;
        }
        // Settings that cannot be read give the defaults, in which the daily check is on.
        if (load_settings_or_default(app).daily_update_check) {
            (void)app.shell().post([app]() mutable { run_daily_update_check(app); });
        }
        // Counted from now, not from the old deadline, so days spent asleep lead to one check
        // instead of a burst. It also runs when the setting is off, which puts the next look a day
        // away.
        timer.fired(clock.now());
    }
}

void run_daily_update_check(AppHandle& app) {
    start_update_check(app, false);
}

}  // namespace tavelmorn
