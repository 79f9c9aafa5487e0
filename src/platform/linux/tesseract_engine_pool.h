#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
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
//
// An instance that cannot be made (short of memory, most likely) is no failure while the language
// has others: the thread waits for one of those instead, and the pool makes no more than it has
// until it is told that it may grow again (`allow_growth`, after each pass, and `trim`), so that
// the rest of a pass queues for the instances there are rather than paying for one failing attempt
// after another, while the next pass tries once more. Only a language left without any instance
// fails.
class TesseractEnginePool : public std::enable_shared_from_this<TesseractEnginePool> {
  public:
    // Makes one initialised instance: TesseractApi::create, or a stand-in in tests that refuses some.
    using MakeInstance = std::function<std::expected<TesseractApi, std::string>(
        const std::filesystem::path& tessdata, const std::string& language)>;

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
                                                       std::size_t max_instances,
                                                       MakeInstance make_instance = &TesseractApi::create);

    // An idle instance; a new one (made on the calling thread) when none waits and fewer than the
    // limit exist; otherwise the next one that comes back. Fails only when no instance exists and
    // none can be made, with the maker's error.
    std::expected<Lease, std::string> acquire();

    // Ends idle instances until at most `keep` wait; lent ones are not touched. The pool may grow to
    // `max_instances` again afterwards, even if an instance could not be made before.
    void trim(std::size_t keep);

    // Lets the pool grow to `max_instances` again where an instance could not be made before.
    void allow_growth();

    std::size_t idle_count() const;
    // How many instances this pool has made so far.
    std::size_t created_count() const;
    std::size_t max_instances() const { return m_max_instances; }
    const std::string& language() const { return m_language; }

  private:
    TesseractEnginePool(std::filesystem::path tessdata, std::string language, std::size_t max_instances,
                        MakeInstance make_instance);
    void give_back(std::unique_ptr<TesseractApi> api);

    const std::filesystem::path m_tessdata;
    const std::string m_language;
    const std::size_t m_max_instances;
    const MakeInstance m_make_instance;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<TesseractApi>> m_idle;
    // Instances that exist (idle, lent, or being made).
    std::size_t m_live = 0;
    // How many may exist now: `m_max_instances`, or fewer since an instance could not be made.
    std::size_t m_limit;
    std::size_t m_created = 0;
};

}  // namespace tavelmorn::linux_backend
