#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "image/geometry.h"

namespace tavelmorn {

// A rectangle as the highlight editor sends it: x, y, w, h.
using RawHighlightRect = std::array<std::uint32_t, 4>;

// The editor's rectangles checked against the capture (without footer) of capture_width x
// capture_height: "no rectangle" for an empty list, else what check_rects_inside_capture gives.
std::expected<std::vector<HighlightRect>, std::string> validate_highlight_rects(
    std::span<const RawHighlightRect> rects, std::uint32_t capture_width, std::uint32_t capture_height);

// Every rectangle must have a non-zero size and lie inside the capture; the first that does not
// names the error and no list is returned.
std::expected<std::vector<HighlightRect>, std::string> check_rects_inside_capture(
    std::span<const RawHighlightRect> rects, std::uint32_t capture_width, std::uint32_t capture_height);

}  // namespace tavelmorn
