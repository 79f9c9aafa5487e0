#include "platform/linux/ink_map_cache.h"

#include <optional>

namespace tavelmorn::linux_backend {

struct InkMapCache::Entry {
    std::once_flag made;
    std::optional<InkMap> map;
};

std::shared_ptr<const InkMap> InkMapCache::map_for(const OcrImage& image, const OcrTile& tile) {
    const Key key{reinterpret_cast<std::uintptr_t>(image.rgba.data()),
                  image.width,
                  image.height,
                  tile.x,
                  tile.y,
                  tile.width,
                  tile.height};
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        // Entries nobody holds any longer go: their image may be gone.
        std::erase_if(m_entries, [](const auto& held) { return held.second.expired(); });
        std::weak_ptr<Entry>& slot = m_entries[key];
        entry = slot.lock();
        if (!entry) {
            entry = std::make_shared<Entry>();
            slot = entry;
        }
    }
    std::call_once(entry->made, [&] {
        entry->map.emplace(image, tile);
        ++m_made;
    });
    return std::shared_ptr<const InkMap>(entry, &*entry->map);
}

}  // namespace tavelmorn::linux_backend
