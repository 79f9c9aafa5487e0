#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/linux/ink_map.h"
#include "platform/ocr_engine.h"

namespace tavelmorn::linux_backend {

// The ink maps of the tiles being recognised, shared by the engines of all languages: the program
// has every language recognise every tile side by side, and each would otherwise map the same
// pixels again. A map is kept only while some caller holds it; a recognition holds its maps while it
// cuts its tiles, so the languages that start on the same image meanwhile find them, and a later
// image that happens to lie at the same address never meets a map of earlier pixels. Thread-safe.
class InkMapCache {
  public:
    // The map of this tile of this image: the one another caller holds, or a new one (made on the
    // calling thread, while callers asking for the same tile wait for it).
    std::shared_ptr<const InkMap> map_for(const OcrImage& image, const OcrTile& tile);

    // How many maps were made so far (tests, benchmarks).
    std::size_t maps_made() const { return m_made; }

  private:
    struct Entry;
    // An image is known by its pixels' address and its size while a caller borrows it.
    using Key = std::tuple<std::uintptr_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t>;

    std::mutex m_mutex;
    std::map<Key, std::weak_ptr<Entry>> m_entries;
    std::atomic<std::size_t> m_made{0};
};

}  // namespace tavelmorn::linux_backend
