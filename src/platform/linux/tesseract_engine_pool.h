#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/tesseract_api.h"

namespace tavelmorn::linux_backend {

// Initialised Tesseract instances of one language kept for reuse: making one costs about 0.1-0.5 s
// and 12-30 MB, far too much to pay on every capture. Instances are lent one per thread and come
// back when the lease ends; at most `max_idle` wait between captures, extra ones are dropped.
// Thread-safe. Leases keep the pool alive, so a recognition that outlives the backend still
// returns its instance to a living pool.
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
                                                       std::size_t max_idle);

    // An idle instance, or a new one when none waits (made on the calling thread).
    std::expected<Lease, std::string> acquire();

    std::size_t idle_count() const;
    // How many instances this pool has made so far.
    std::size_t created_count() const;
    const std::string& language() const { return m_language; }

  private:
    TesseractEnginePool(std::filesystem::path tessdata, std::string language, std::size_t max_idle);
    void give_back(std::unique_ptr<TesseractApi> api);

    const std::filesystem::path m_tessdata;
    const std::string m_language;
    const std::size_t m_max_idle;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<TesseractApi>> m_idle;
    std::size_t m_created = 0;
};

}  // namespace tavelmorn::linux_backend
