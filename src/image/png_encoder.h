#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "image/png.h"

namespace tavelmorn {

// How each row is filtered before compression.
enum class PngFilterChoice : std::uint8_t {
    None,
    Sub,
    Up,
    Paeth,
    // Per row the filter among None, Sub and Up with the smallest sum of absolute residuals.
    AdaptiveFast,
    // Per row the filter among all five with the smallest sum of absolute residuals.
    Adaptive,
};

// Whether the stripes are compressed on worker threads or all on the caller's thread.
enum class PngThreading : std::uint8_t {
    Parallel,
    CallerOnly,
};

struct PngEncodeSettings {
    int zlib_level = 1;
    PngFilterChoice filter = PngFilterChoice::AdaptiveFast;
    PngThreading threading = PngThreading::Parallel;
    // Raw bytes per stripe: the image is cut into stripes of whole rows of about this size, each
    // compressed on its own and joined into one zlib stream. The cut depends only on the image, so
    // the same pixels give the same file on every machine.
    std::size_t stripe_bytes = std::size_t{1} << 20;
};

// Rows as a PNG holds them before filtering: row_bytes per row, sub-byte samples packed, 16-bit
// samples big-endian.
struct PngRows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PngColorType color_type = PngColorType::Rgba;
    std::uint8_t bit_depth = 8;
    std::size_t row_bytes = 0;
    std::span<const std::uint8_t> data;                             // height * row_bytes bytes
    std::span<const std::uint8_t> palette;                          // RGB triples (PLTE), palette images only
    std::span<const std::uint8_t> palette_alpha;                    // tRNS of a palette image
    std::optional<std::array<std::uint16_t, 3>> transparent_color;  // tRNS of a gray or RGB image
};

// The number of bytes of one row of width pixels at this colour type and bit depth, or none for a
// combination that PNG does not allow.
std::optional<std::size_t> png_row_bytes(std::uint32_t width, PngColorType color_type,
                                         std::uint8_t bit_depth);

// Writes the rows as a PNG: signature, IHDR, PLTE and tRNS when given, IDAT, IEND; no other chunk.
std::expected<std::vector<std::uint8_t>, PngError> write_png(const PngRows& rows,
                                                             const PngEncodeSettings& settings);

}  // namespace tavelmorn
