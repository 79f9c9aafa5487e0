#include "capture/clipboard_copy.h"

#include <utility>

#include "image/png.h"

namespace tavelmorn {

std::expected<void, std::string> copy_png_to_clipboard(AppHandle& app, std::span<const std::uint8_t> png) {
    // A clipboard that was never registered is a broken start-up, whatever the bytes hold.
    Clipboard& clipboard = app.clipboard();
    // The bytes go on as they are: a 4K capture would otherwise be decoded and encoded once more
    // on the capture's road, with its whole pixel buffer in memory, only to reach the clipboard.
    if (auto checked = check_png(png); !checked) return std::unexpected(std::move(checked.error().message));
    if (auto written = clipboard.write_png(png); !written) {
        return std::unexpected(std::move(written.error().message));
    }
    return {};
}

}  // namespace tavelmorn
