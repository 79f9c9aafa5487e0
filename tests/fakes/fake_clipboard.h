#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace tavelmorn::fakes {

// Keeps the last image written, or fails as scripted.
class FakeClipboard final : public Clipboard {
  public:
    std::expected<void, ClipboardError> write_image(const RgbaImage& image) override {
        std::lock_guard lock(m_mutex);
        ++writes;
        // Refused as a desktop clipboard refuses what it cannot offer as PNG; the earlier image stays.
        if (image.width == 0 || image.height == 0)
            return std::unexpected(ClipboardError{"the image is empty"});
        if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
            return std::unexpected(ClipboardError{"the image's pixels do not match its size"});
        if (fail) return std::unexpected(ClipboardError{*fail});
        last_image = image;
        return {};
    }

    std::optional<std::string> fail;
    std::optional<RgbaImage> last_image;
    int writes = 0;

  private:
    std::mutex m_mutex;
};

}  // namespace tavelmorn::fakes
