#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/linux/posix_workers.h"
#include "platform/workers.h"

namespace tavelmorn::fakes {

// Worker threads that run when the test says so, on the test's thread; waits return at once and
// are recorded.
class FakeWorkers final : public Workers {
  public:
    void start(std::function<void()> body) override {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(body));
        ++started;
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        std::lock_guard lock(m_mutex);
        sleeps.push_back(duration);
    }
    // Runs at once on a real thread of that stack: the caller waits for the body, so there is
    // nothing to hold back, and a body that needs the stack gets it.
    bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) override {
        {
            std::lock_guard lock(m_mutex);
            stacks_bytes.push_back(stack_bytes);
        }
        return linux_backend::run_on_thread_with_stack(stack_bytes, std::move(body));
    }

    // Runs the oldest started body; false when none is waiting.
    bool run_next() {
        std::function<void()> body;
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty()) return false;
            body = std::move(m_pending.front());
            m_pending.pop_front();
        }
        body();
        return true;
    }
    // Runs bodies, including those they start, until none is waiting; returns how many ran.
    std::size_t run_all() {
        std::size_t ran = 0;
        while (run_next()) ++ran;
        return ran;
    }
    std::size_t pending() {
        std::lock_guard lock(m_mutex);
        return m_pending.size();
    }

    std::size_t started = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::size_t> stacks_bytes;

  private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_pending;
};

}  // namespace tavelmorn::fakes
