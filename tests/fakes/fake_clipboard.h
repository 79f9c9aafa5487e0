#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/png.h"
#include "platform/clipboard.h"

namespace tavelmorn::fakes {

// Keeps the bytes of the last PNG written, or fails as scripted.
class FakeClipboard final : public Clipboard {
  public:
    std::expected<void, ClipboardError> write_png(std::span<const std::uint8_t> png) override {
        std::lock_guard lock(m_mutex);
        ++writes;
        // Refused as a desktop clipboard refuses what it cannot offer as PNG; the earlier image stays.
        if (!png_size(png)) return std::unexpected(ClipboardError{"the image is not a PNG"});
        if (fail) return std::unexpected(ClipboardError{*fail});
        last_png.emplace(png.begin(), png.end());
        return {};
    }

    std::optional<std::string> fail;
    std::optional<std::vector<std::uint8_t>> last_png;
    int writes = 0;

  private:
    std::mutex m_mutex;
};

}  // namespace tavelmorn::fakes
