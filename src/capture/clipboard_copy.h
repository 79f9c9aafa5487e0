#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/app_handle.h"

namespace tavelmorn {

// Decodes a PNG (nothing else is guessed at) under the decoder's memory limit and puts it on the
// clipboard as 8-bit RGBA. The error is the decoder's or the clipboard's own text; the clipboard
// is left as it was when the bytes do not decode. Any thread; takes no lock of the application state.
std::expected<void, std::string> copy_png_to_clipboard(AppHandle& app, std::span<const std::uint8_t> png);

}  // namespace tavelmorn
