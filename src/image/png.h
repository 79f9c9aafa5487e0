#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/geometry.h"

namespace tavelmorn {

// An 8-bit RGBA image, 4 bytes per pixel, rows top to bottom without padding: what the screen
// capture layer hands over.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    bool operator==(const RgbaImage&) const = default;
};

// The PNG colour types, with their values in the PNG header.
enum class PngColorType : std::uint8_t {
    Gray = 0,
    Rgb = 2,
    Palette = 3,
    GrayAlpha = 4,
    Rgba = 6,
};

// Samples per pixel of a colour type (a palette index counts as one).
constexpr std::uint8_t channels_of(PngColorType type) {
    switch (type) {
        case PngColorType::Gray:
        case PngColorType::Palette:
            return 1;
        case PngColorType::GrayAlpha:
            return 2;
        case PngColorType::Rgb:
            return 3;
        case PngColorType::Rgba:
            return 4;
    }
    return 0;
}

// A decoded PNG that keeps the colour type and bit depth of its file. Rows are packed as in the
// PNG itself (row_bytes each, 16-bit samples big-endian); a palette image keeps its indices and
// its palette (and transparency entries, if any) so that re-encoding it loses nothing.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PngColorType color_type = PngColorType::Rgba;
    std::uint8_t bit_depth = 8;
    std::size_t row_bytes = 0;
    std::vector<std::uint8_t> pixels;         // height * row_bytes bytes
    std::vector<std::uint8_t> palette;        // RGB triples, palette images only
    std::vector<std::uint8_t> palette_alpha;  // tRNS entries of a palette image
    std::optional<std::array<std::uint16_t, 3>>
        transparent_color;  // tRNS of a gray (first value) or RGB image

    bool operator==(const DecodedImage&) const = default;
};

// The error of the PNG codec, in its own words.
struct PngError {
    std::string message;
};

// The most decoded image bytes that decode_png accepts: the pixels alone, so that an image of up to
// 512 MiB, 16384x8192 RGBA among them, decodes.
inline constexpr std::uint64_t k_png_decode_limit_bytes = 512ull * 1024 * 1024;
// The most that the decoder's two row buffers may take besides: rows of up to 32 MiB each, over 8
// million RGBA pixels, far wider than any screen. A very wide image of a few rows fits the pixel
// limit yet would cost up to twice as much again in rows; this limit refuses it, so that a decode
// never takes more than the sum of both.
inline constexpr std::uint64_t k_png_row_buffers_limit_bytes = 64ull * 1024 * 1024;

// Width and height from the PNG header, once the signature and every chunk before the image data
// are whole and sound; none otherwise (not a PNG, cut off or damaged before its image data). The image
// data itself is not read.
std::optional<ImageSize> png_size(std::span<const std::uint8_t> bytes);

// Whether decode_png takes the bytes, and the size it decodes them to, without a buffer for the
// whole image: the decoder's set-up under the same limits, then the image data inflated by zlib
// (the decoder's inflater) with every row's filter byte and the total length checked. A file that
// is anything short of clean there, or interlaced, has its rows read by the decoder itself into one
// reused row, so that a refusal is always the decoder's own, in its words.
std::expected<ImageSize, PngError> check_png(std::span<const std::uint8_t> bytes);

// Decodes a PNG (and nothing else) keeping its colour type and bit depth. Refuses, before it
// allocates, an image whose pixels would exceed k_png_decode_limit_bytes or whose rows would make
// the decoder's row buffers exceed k_png_row_buffers_limit_bytes, and one whose image data is too
// small to inflate to its rows.
std::expected<DecodedImage, PngError> decode_png(std::span<const std::uint8_t> bytes);

// Decodes a PNG under the same limit and converts it to 8-bit RGBA.
std::expected<RgbaImage, PngError> decode_png_rgba8(std::span<const std::uint8_t> bytes);

// Encodes an 8-bit RGBA image (width * height * 4 bytes) as an RGBA PNG without metadata.
std::expected<std::vector<std::uint8_t>, PngError> encode_png(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba);
std::expected<std::vector<std::uint8_t>, PngError> encode_png(const RgbaImage& image);

// Encodes a decoded image in its own colour type and bit depth.
std::expected<std::vector<std::uint8_t>, PngError> encode_decoded_png(const DecodedImage& image);

// Cuts rect out of a PNG; rect must lie wholly inside the image.
std::expected<std::vector<std::uint8_t>, PngError> crop_png(std::span<const std::uint8_t> bytes,
                                                            const PixelRect& rect);

}  // namespace tavelmorn
