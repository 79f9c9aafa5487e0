#include "capture/clipboard_copy.h"

#include <utility>

#include "image/png.h"

namespace tavelmorn {

std::expected<void, std::string> copy_png_to_clipboard(AppHandle& app, std::span<const std::uint8_t> png) {
    // A clipboard that was never registered is a broken start-up, whatever the bytes hold.
    Clipboard& clipboard = app.clipboard();
    auto image = decode_png_rgba8(png);
    if (!image) return std::unexpected(std::move(image.error().message));
    if (auto written = clipboard.write_image(*image); !written) {
        return std::unexpected(std::move(written.error().message));
    }
    return {};
}

}  // namespace tavelmorn
