#include "platform/linux/gtk_main_queue.h"

#include <glib.h>

#include <utility>

namespace tavelmorn::linux_backend {

MainQueue::MainQueue() : m_main(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
    close();
}

bool MainQueue::post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_tasks.push_back(std::move(task));
    // One idle source at a time carries every task posted until it runs; it is added to the
    // default context, which g_idle_add_full does safely from any thread.
    if (m_source == 0) m_source = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch, this, nullptr);
    return true;
}

bool MainQueue::run_on_main(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return true;
    }
    return post(std::move(task));
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
        if (m_source != 0) g_source_remove(std::exchange(m_source, 0));
    }
    // Destroyed outside the lock: a dropped task may hold something whose destructor posts.
    dropped.clear();
}

int MainQueue::dispatch(void* self) {
    static_cast<MainQueue*>(self)->run_pending();
    return G_SOURCE_REMOVE;
}

void MainQueue::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        m_source = 0;
        batch.swap(m_tasks);
    }
    // Tasks posted while the batch runs go to the next idle source, after the ones of this batch.
    // A task that closes the queue (the accepted exit) drops the rest of the batch too.
    while (!batch.empty()) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) break;
        }
        std::function<void()> task = std::move(batch.front());
        batch.pop_front();
        task();
    }
    batch.clear();
}

}  // namespace tavelmorn::linux_backend
