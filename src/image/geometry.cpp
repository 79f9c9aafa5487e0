/*
 * Maps drags on the overlay to image pixels and cuts rectangles to an image's bounds. Both work
 * one axis at a time and return none rather than an empty rectangle. The mapping converts the two
 * corners separately and takes the size from their difference, so rounding happens to edges, not
 * to lengths.
 */
#include "image/geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tavelmorn {

std::string debug_text(const PixelRect& rect) {
    return fmt::format("PixelRect {{ x: {}, y: {}, width: {}, height: {} }}", rect.x, rect.y, rect.width,
                       rect.height);
}

namespace {

// One overlay coordinate to an image coordinate on the same axis.
std::uint32_t overlay_to_image(double coordinate, double view, std::uint32_t size) {
    // Needs a view above 0, which the caller checks. A drag that leaves the overlay sticks to its
    // edge; 100 in a view of 1280 over 1920 pixels gives 150.
    const double clamped = std::clamp(coordinate, 0.0, view);
    // Multiplied first and divided second, so that whole CSS pixels over an integral scale stay exact.
    const double scaled = clamped * static_cast<double>(size) / view;
    const double rounded = std::round(scaled);  // halves away from zero
    std::uint32_t value = 0;
    // Converting a double that does not fit the integer type is undefined, so the ends are handled
    // before the cast.
    if (rounded >= 4294967295.0) {
        value = 4294967295u;
    } else if (rounded > 0.0) {
        value = static_cast<std::uint32_t>(rounded);
    }
    return std::min(value, size);
}

// The part of [start, start + length) inside [0, limit), or none.
struct Span {
    std::uint32_t start;
    std::uint32_t length;
};

std::optional<Span> clip_axis(std::int32_t start, std::uint32_t length, std::uint32_t limit) {
    const std::int64_t low = std::clamp<std::int64_t>(start, 0, limit);
    // The sum is taken in 64 bits because it can pass the range of either 32-bit type. Start -5
    // with length 20 and limit 10 gives low 0 and high 10.
    const std::int64_t high = std::clamp<std::int64_t>(std::int64_t{start} + std::int64_t{length}, 0, limit);
    if (low >= high) {
        return std::nullopt;
    }
    return Span{static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high - low)};
}

}  // namespace

std::optional<PixelRect> overlay_rect_to_pixels(OverlayPoint from, OverlayPoint to, OverlayView view,
                                                std::uint32_t image_width, std::uint32_t image_height) {
    const bool points_finite =
        std::isfinite(from.x) && std::isfinite(from.y) && std::isfinite(to.x) && std::isfinite(to.y);
    const bool view_usable =
        std::isfinite(view.width) && std::isfinite(view.height) && view.width > 0.0 && view.height > 0.0;
    // A NaN coordinate would otherwise slip through the clamp and come out as pixel 0.
    if (!points_finite || !view_usable) {
        return std::nullopt;
    }
    const std::uint32_t x0 = overlay_to_image(from.x, view.width, image_width);
    const std::uint32_t x1 = overlay_to_image(to.x, view.width, image_width);
    const std::uint32_t y0 = overlay_to_image(from.y, view.height, image_height);
    const std::uint32_t y1 = overlay_to_image(to.y, view.height, image_height);
    // The drag may run in either direction; subtracting the smaller from the larger keeps the
    // unsigned result from wrapping.
    const std::uint32_t width = x0 > x1 ? x0 - x1 : x1 - x0;
    const std::uint32_t height = y0 > y1 ? y0 - y1 : y1 - y0;
    // A short drag can round to the same pixel edge at both ends.
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    // PNG keeps image sides at or below 2^31 - 1, so the left and top edges fit an i32.
    return PixelRect{static_cast<std::int32_t>(std::min(x0, x1)), static_cast<std::int32_t>(std::min(y0, y1)),
                     width, height};
}

std::optional<PixelRect> clip_rect(const PixelRect& rect, std::uint32_t image_width,
                                   std::uint32_t image_height) {
    const auto horizontal = clip_axis(rect.x, rect.width, image_width);
    if (!horizontal) {
        return std::nullopt;
    }
    const auto vertical = clip_axis(rect.y, rect.height, image_height);
    if (!vertical) {
        return std::nullopt;
    }
    // Each start is 0 or the rectangle's own coordinate, so it fits an i32 again.
    return PixelRect{static_cast<std::int32_t>(horizontal->start), static_cast<std::int32_t>(vertical->start),
                     horizontal->length, vertical->length};
}

}  // namespace tavelmorn
