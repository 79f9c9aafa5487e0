#include "platform/linux/tesseract_engine_pool.h"

#include <utility>

namespace tavelmorn::linux_backend {

TesseractEnginePool::Lease::Lease(std::shared_ptr<TesseractEnginePool> pool,
                                  std::unique_ptr<TesseractApi> api)
    : m_pool(std::move(pool)), m_api(std::move(api)) {}

TesseractEnginePool::Lease::~Lease() {
    if (m_pool && m_api) m_pool->give_back(std::move(m_api));
}

TesseractEnginePool::TesseractEnginePool(std::filesystem::path tessdata, std::string language,
                                         std::size_t max_idle)
    : m_tessdata(std::move(tessdata)), m_language(std::move(language)), m_max_idle(max_idle) {}

std::shared_ptr<TesseractEnginePool> TesseractEnginePool::create(std::filesystem::path tessdata,
                                                                 std::string language, std::size_t max_idle) {
    return std::shared_ptr<TesseractEnginePool>(
        new TesseractEnginePool(std::move(tessdata), std::move(language), max_idle));
}

std::expected<TesseractEnginePool::Lease, std::string> TesseractEnginePool::acquire() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            std::unique_ptr<TesseractApi> api = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(shared_from_this(), std::move(api));
        }
    }
    // Made outside the lock: several threads may start instances at the same time.
    std::expected<TesseractApi, std::string> made = TesseractApi::create(m_tessdata, m_language);
    if (!made) return std::unexpected(std::move(made.error()));
    {
        std::lock_guard lock(m_mutex);
        ++m_created;
    }
    return Lease(shared_from_this(), std::make_unique<TesseractApi>(std::move(*made)));
}

void TesseractEnginePool::give_back(std::unique_ptr<TesseractApi> api) {
    std::unique_ptr<TesseractApi> surplus;
    {
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < m_max_idle) {
            m_idle.push_back(std::move(api));
        } else {
            surplus = std::move(api);
        }
    }
    // An instance beyond the limit is released outside the lock.
}

std::size_t TesseractEnginePool::idle_count() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

std::size_t TesseractEnginePool::created_count() const {
    std::lock_guard lock(m_mutex);
    return m_created;
}

}  // namespace tavelmorn::linux_backend
