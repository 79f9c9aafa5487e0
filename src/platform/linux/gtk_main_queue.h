#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavelmorn::linux_backend {

// The tasks that other threads hand to the main thread, run in the order they were posted by an
// idle source of the GLib main context. Posting is thread-safe; once closed, posts fail and the
// tasks still waiting are dropped (destroyed without running). Closed on the main thread only.
class MainQueue {
  public:
    // The calling thread becomes the main thread.
    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Queued for later, also when called on the main thread; false once the queue is closed.
    bool post(std::function<void()> task);
    // Runs the task at once on the main thread, otherwise posts it.
    bool run_on_main(std::function<void()> task);
    void close();

    bool on_main_thread() const { return std::this_thread::get_id() == m_main; }

  private:
    static int dispatch(void* self);
    void run_pending();

    const std::thread::id m_main;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    unsigned int m_source = 0;
    bool m_closed = false;
};

// Runs work on the main thread and waits for its result there; on the main thread it runs at
// once. The result is none when the queue no longer runs tasks (closed, or the task was dropped).
template <typename T>
std::optional<T> call_on_main(MainQueue& queue, std::function<T()> work) {
    if (queue.on_main_thread()) return work();
    struct Slot {
        std::mutex mutex;
        std::condition_variable done_cv;
        std::optional<T> result;
        bool done = false;
    };
    auto slot = std::make_shared<Slot>();
    // Marks the slot done when the task ends, whether it ran or was dropped unrun.
    struct Done {
        std::shared_ptr<Slot> slot;
        ~Done() {
            if (!slot) return;
            std::lock_guard lock(slot->mutex);
            slot->done = true;
            slot->done_cv.notify_all();
        }
    };
    auto done = std::make_shared<Done>();
    done->slot = slot;
    const bool posted = queue.post([done, work = std::move(work)]() mutable {
        T value = work();
        std::lock_guard lock(done->slot->mutex);
        done->slot->result = std::move(value);
    });
    done.reset();
    if (!posted) return std::nullopt;
    std::unique_lock lock(slot->mutex);
    slot->done_cv.wait(lock, [&] { return slot->done; });
    return std::move(slot->result);
}

}  // namespace tavelmorn::linux_backend
