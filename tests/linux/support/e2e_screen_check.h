#pragma once

// Comparisons of what the screen shows with what it showed before, for the scenarios and the
// benchmark that look at the program's overlay: the overlay shows the frozen screen under a
// translucent black shade, so each pixel of it is a darkened pixel of the screen before.

#include <cstdint>

#include "image/png.h"

namespace tavelmorn::testing {

// The share (0 to 1) of pixels of `now` that equal the pixel of `before` at the same place under a
// black shade of this opacity, within a few levels per channel. The images must have one size;
// 0 when they do not.
double shaded_match(const RgbaImage& before, const RgbaImage& now, double shade_opacity);

// The share of pixels of the image that have the colour of its first pixel: near 1 for a window
// that shows one flat colour.
double flat_share(const RgbaImage& image);

// Shows the image as the root window's background from (0, 0), kept by a connection of its own for
// the life of the process; false when the display refused it.
bool show_on_root(const RgbaImage& image);

}  // namespace tavelmorn::testing
