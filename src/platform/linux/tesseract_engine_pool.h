#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/tesseract_api.h"

namespace tavelmorn::linux_backend {

// Initialised Tesseract instances of one language kept for reuse: making one costs about 0.1-0.2 s
// and 11-14 MB, far too much to pay on every capture. Instances are lent one per thread and come
// back when the lease ends. At most `max_instances` exist at once: a thread that finds them all lent
// waits for one to come back. Thread-safe. Leases keep the pool alive, so a recognition that
// outlives the backend still returns its instance to a living pool.
class TesseractEnginePool : public std::enable_shared_from_this<TesseractEnginePool> {
  public:
    class Lease {
      public:
        Lease(std::shared_ptr<TesseractEnginePool> pool, std::unique_ptr<TesseractApi> api);
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) noexcept = default;
        ~Lease();

        TesseractApi& api() { return *m_api; }

      private:
        std::shared_ptr<TesseractEnginePool> m_pool;
        std::unique_ptr<TesseractApi> m_api;
    };

    static std::shared_ptr<TesseractEnginePool> create(std::filesystem::path tessdata, std::string language,
                                                       std::size_t max_instances);

    // An idle instance; a new one (made on the calling thread) when none waits and fewer than the
    // limit exist; otherwise the next one that comes back.
    std::expected<Lease, std::string> acquire();

    // Ends idle instances until at most `keep` wait; lent ones are not touched.
    void trim(std::size_t keep);

    std::size_t idle_count() const;
    // How many instances this pool has made so far.
    std::size_t created_count() const;
    std::size_t max_instances() const { return m_max_instances; }
    const std::string& language() const { return m_language; }

  private:
    TesseractEnginePool(std::filesystem::path tessdata, std::string language, std::size_t max_instances);
    void give_back(std::unique_ptr<TesseractApi> api);

    const std::filesystem::path m_tessdata;
    const std::string m_language;
    const std::size_t m_max_instances;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<TesseractApi>> m_idle;
    // Instances that exist (idle, lent, or being made).
    std::size_t m_live = 0;
    std::size_t m_created = 0;
};

}  // namespace tavelmorn::linux_backend
