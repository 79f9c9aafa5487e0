#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/wall_clock.h"

namespace tavelmorn::fakes {

// A wall clock that a test sets and moves. Each sleep is recorded and handed to the test's script,
// which moves the clock (by the sleep, or by more after a suspend, or back) and says whether the
// waiting goes on; without a script the clock has stopped and the first sleep ends the wait.
class FakeWallClock final : public WallClock {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Script = std::function<bool(FakeWallClock& clock, std::chrono::nanoseconds sleep)>;

    TimePoint now() override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    bool sleep_for(std::chrono::nanoseconds duration) override {
        Script script;
        {
            std::lock_guard lock(m_mutex);
            m_sleeps.push_back(duration);
            script = m_script;
        }
        return script && script(*this, duration);
    }

    void set(TimePoint now) {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(m_mutex);
        m_now += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }
    void set_script(Script script) {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
    }
    std::vector<std::chrono::nanoseconds> sleeps() {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

  private:
    std::mutex m_mutex;
    // A fixed day, so that tests read the same times on every run.
    TimePoint m_now = TimePoint(std::chrono::seconds(1'800'000'000));
    Script m_script;
    std::vector<std::chrono::nanoseconds> m_sleeps;
};

}  // namespace tavelmorn::fakes
