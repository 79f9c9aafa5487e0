/*
 * Lends Tesseract instances to threads through leases and takes each one back when its lease ends.
 * Acquiring prefers an idle instance, makes one while m_live is below m_limit, and otherwise
 * sleeps on m_returned until a return, a raised limit or a failed attempt wakes it. One mutex
 * guards the idle list and the counters, but it is released while an instance is made or ended.
 */
#include "platform/linux/tesseract_engine_pool.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tavelmorn::linux_backend {

TesseractEnginePool::Lease::Lease(std::shared_ptr<TesseractEnginePool> pool,
                                  std::unique_ptr<TesseractApi> api)
    : m_pool(std::move(pool)), m_api(std::move(api)) {}

TesseractEnginePool::Lease::~Lease() {
    // A lease that was moved from holds null pointers, so an instance goes back once, from its
    // last holder.
    if (m_pool && m_api) m_pool->give_back(std::move(m_api));
}

TesseractEnginePool::TesseractEnginePool(std::filesystem::path tessdata, std::string language,
                                         std::size_t max_instances, MakeInstance make_instance)
    : m_tessdata(std::move(tessdata)),
      m_language(std::move(language)),
      m_max_instances(std::max<std::size_t>(1, max_instances)),
      m_make_instance(std::move(make_instance)),
      m_limit(m_max_instances) {}

std::shared_ptr<TesseractEnginePool> TesseractEnginePool::create(std::filesystem::path tessdata,
                                                                 std::string language,
                                                                 std::size_t max_instances,
                                                                 MakeInstance make_instance) {
    // std::make_shared cannot reach the private constructor, and acquire needs a shared owner for
    // shared_from_this.
    return std::shared_ptr<TesseractEnginePool>(new TesseractEnginePool(
        std::move(tessdata), std::move(language), max_instances, std::move(make_instance)));
}

std::expected<TesseractEnginePool::Lease, std::string> TesseractEnginePool::acquire() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_returned.wait(lock, [this] { return !m_idle.empty() || m_live < m_limit; });
        if (!m_idle.empty()) {
            std::unique_ptr<TesseractApi> api = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(shared_from_this(), std::move(api));
        }
        // Reserves the place before unlocking, so that threads arriving meanwhile cannot push the
        // total past m_limit.
        ++m_live;
        // Made outside the lock: the other threads go on taking instances that come back meanwhile.
        lock.unlock();
        std::expected<TesseractApi, std::string> made = m_make_instance(m_tessdata, m_language);
        lock.lock();
        if (made) {
            ++m_created;
            return Lease(shared_from_this(), std::make_unique<TesseractApi>(std::move(*made)));
        }
        // Gives the reserved place back. With a maximum of 4, two instances lent and this third
        // attempt failing, m_live drops from 3 to 2 and m_limit becomes 2, so the loop waits.
        // m_limit never becomes 0, because the branch below returns first.
        --m_live;
        if (m_live == 0) {
            // Nothing to wait for: threads waiting for an instance try to make one themselves.
            m_returned.notify_all();
            return std::unexpected(std::move(made.error()));
        }
        // Later failures find m_limit already lowered, so the message appears once until growth is
        // allowed again.
        if (m_limit == m_max_instances) {
            std::fprintf(stderr,
                         "tavelmorn-screenshot: OCR: another Tesseract instance for %s cannot be made (%s); "
                         "its recognitions wait for the instances it has\n",
                         m_language.c_str(), made.error().c_str());
        }
        // The instances being made meanwhile still count: one of them may yet succeed.
        m_limit = m_live;
    }
}

void TesseractEnginePool::give_back(std::unique_ptr<TesseractApi> api) {
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(api));
    }
    // One returned instance can serve only one waiter.
    m_returned.notify_one();
}

void TesseractEnginePool::trim(std::size_t keep) {
    // Outlives the locked block below, which delays the destructors until the mutex is free.
    std::vector<std::unique_ptr<TesseractApi>> surplus;
    {
        std::lock_guard lock(m_mutex);
        while (m_idle.size() > keep) {
            surplus.push_back(std::move(m_idle.back()));
            m_idle.pop_back();
            --m_live;
        }
        // The heap these instances held goes back to the system, so growing may work again.
        m_limit = m_max_instances;
    }
    m_returned.notify_all();
    // Ended outside the lock: ending an instance takes a while.
}

void TesseractEnginePool::allow_growth() {
    {
        std::lock_guard lock(m_mutex);
        m_limit = m_max_instances;
    }
    // Several waiters may now have room to make an instance, so waking one is not enough.
    m_returned.notify_all();
}

std::size_t TesseractEnginePool::idle_count() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

// Trimming does not lower this count, so it can exceed max_instances.
std::size_t TesseractEnginePool::created_count() const {
    std::lock_guard lock(m_mutex);
    return m_created;
}

}  // namespace tavelmorn::linux_backend
