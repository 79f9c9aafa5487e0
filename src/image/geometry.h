#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavelmorn {

// A rectangle in the pixels of one image: origin at the image's top-left corner, y downwards.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const PixelRect&) const = default;
};

// A rectangle in desktop physical pixels: a window's frame, a monitor, a captured area.
struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Bounds&) const = default;
};

// One rectangle marked in the highlight editor, in pixels of the capture without its footer.
struct HighlightRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    bool operator==(const HighlightRect&) const = default;
};

// The size of an image in pixels.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const ImageSize&) const = default;
};

// "PixelRect { x: 10, y: 20, width: 30, height: 40 }": the form error messages show a rectangle in.
std::string debug_text(const PixelRect& rect);

// A point of the region overlay page, in CSS pixels.
struct OverlayPoint {
    double x = 0.0;
    double y = 0.0;
};

// The size of the region overlay page's view, in CSS pixels.
struct OverlayView {
    double width = 0.0;
    double height = 0.0;
};

// Maps a drag on a region overlay (which shows the frozen image stretched over its whole view, so
// each axis scales on its own) to pixels of the frozen image of size image_width x image_height.
// None for a non-finite point, a view that is not positive, or a drag that collapses to a line.
std::optional<PixelRect> overlay_rect_to_pixels(OverlayPoint from, OverlayPoint to, OverlayView view,
                                                std::uint32_t image_width, std::uint32_t image_height);

// The part of rect inside an image_width x image_height image; none when nothing of it is inside
// (touching only at an edge counts as outside).
std::optional<PixelRect> clip_rect(const PixelRect& rect, std::uint32_t image_width,
                                   std::uint32_t image_height);

}  // namespace tavelmorn
