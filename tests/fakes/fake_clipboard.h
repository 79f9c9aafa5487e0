#pragma once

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
