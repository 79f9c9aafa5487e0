// The PNG toolkit on bytes that claim to be a PNG: the size, the check, the decoder and the crop.
// The first eight bytes pick the crop's rectangle; the rest is the file.
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_target.h"
#include "image/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelmorn;
    if (size < 8) return 0;
    std::uint16_t rect[4];
    std::memcpy(rect, data, sizeof rect);
    const std::span<const std::uint8_t> png(data + 8, size - 8);
    const auto size_read = png_size(png);
    auto decoded = decode_png(png);
    // Whatever decodes has the size its header gives.
    if (decoded &&
        (!size_read || size_read->width != decoded->width || size_read->height != decoded->height)) {
        std::abort();
    }
    // Nothing after the image data is read, so nothing there can cost a decodable file its image:
    // here a chunk that claims far more than the file holds.
    if (decoded) {
        std::vector<std::uint8_t> longer(png.begin(), png.end());
        longer.insert(longer.end(), {0x7f, 0xff, 0xff, 0xf0, 't', 'E', 'X', 't', 'a', 0});
        const auto again = decode_png(longer);
        if (!again || *again != *decoded) std::abort();
    }
    // The check gives the decoder's verdict: the same size for what it decodes, the same words for
    // what it refuses (short of memory for the whole image, which the check never asks for).
    const auto checked = check_png(png);
    if (decoded && (!checked || checked->width != decoded->width || checked->height != decoded->height)) {
        std::abort();
    }
    if (!checked && (decoded || checked.error().message != decoded.error().message)) std::abort();
    if (checked && !decoded && decoded.error().message != "out of memory while decoding the PNG")
        std::abort();
    (void)decode_png_rgba8(png);
    (void)crop_png(png, PixelRect{rect[0], rect[1], rect[2], rect[3]});
    return 0;
}
