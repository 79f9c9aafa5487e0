/*
 * Turns raw rectangles into HighlightRect values, in their given order, once all of them fit the
 * capture. The two functions differ only on an empty list: the first refuses it, the second
 * returns an empty list.
 */
#include "image/highlight_rects.h"

#include <fmt/format.h>

namespace tavelmorn {

std::expected<std::vector<HighlightRect>, std::string> validate_highlight_rects(
    std::span<const RawHighlightRect> rects, std::uint32_t capture_width, std::uint32_t capture_height) {
    if (rects.empty()) {
        return std::unexpected(std::string("no rectangle"));
    }
    return check_rects_inside_capture(rects, capture_width, capture_height);
}

std::expected<std::vector<HighlightRect>, std::string> check_rects_inside_capture(
    std::span<const RawHighlightRect> rects, std::uint32_t capture_width, std::uint32_t capture_height) {
    std::vector<HighlightRect> checked;
    checked.reserve(rects.size());
    for (const auto& [x, y, w, h] : rects) {
        // The sums are 64-bit because x 4294967295 plus w 1 would wrap to 0 and pass. Ending
        // exactly at the capture's edge is allowed.
        const bool inside = w != 0 && h != 0 && std::uint64_t{x} + w <= capture_width &&
                            std::uint64_t{y} + h <= capture_height;
        if (!inside) {
            return std::unexpected(fmt::format("rectangle {},{},{},{} is outside the {}x{} capture", x, y, w,
                                               h, capture_width, capture_height));
        }
        checked.push_back(HighlightRect{x, y, w, h});
    }
    return checked;
}

}  // namespace tavelmorn
