#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/app_handle.h"

namespace tavelmorn {

// Puts a PNG (nothing else is guessed at) on the clipboard once check_png finds that the decoder
// takes it under its memory limit. The error is the decoder's or the clipboard's own text; the
// clipboard is left as it was when the bytes are refused. Any thread; takes no lock of the
// application state.
std::expected<void, std::string> copy_png_to_clipboard(AppHandle& app, std::span<const std::uint8_t> png);

}  // namespace tavelmorn
