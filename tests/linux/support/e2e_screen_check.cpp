/*
 * Measures how closely one image matches another, and paints an image onto the X root window to
 * give a scenario a known background. The two measures walk RGBA bytes, four per pixel, leave
 * alpha out and return a share of the pixels. The painting keeps one X connection in a static
 * variable across calls.
 */
#include "e2e_screen_check.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavelmorn::testing {

namespace {

// Blending rounds per channel, and a renderer may round differently from this formula.
constexpr int k_tolerance = 4;

}  // namespace

double shaded_match(const RgbaImage& before, const RgbaImage& now, double shade_opacity) {
    // Rejecting an empty image here also keeps the division at the end from being 0 by 0.
    if (before.width != now.width || before.height != now.height || before.pixels.empty()) return 0.0;
    const double keep = 1.0 - shade_opacity;
    std::size_t matching = 0;
    const std::size_t count = before.pixels.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        bool same = true;
        for (std::size_t c = 0; c < 3 && same; ++c) {
            // With an opacity of 0.5 a channel of 200 should now be 100, and 96 to 104 is
            // accepted. One channel outside the tolerance rules out the whole pixel.
            const int expected = static_cast<int>(std::lround(before.pixels[i * 4 + c] * keep));
            same = std::abs(expected - static_cast<int>(now.pixels[i * 4 + c])) <= k_tolerance;
        }
        if (same) ++matching;
    }
    return static_cast<double>(matching) / static_cast<double>(count);
}

double flat_share(const RgbaImage& image) {
    // An image without one full pixel counts as flat, which also avoids reading a missing first
    // pixel.
    if (image.pixels.size() < 4) return 1.0;
    std::size_t same = 0;
    const std::size_t count = image.pixels.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        if (image.pixels[i * 4] == image.pixels[0] && image.pixels[i * 4 + 1] == image.pixels[1] &&
            image.pixels[i * 4 + 2] == image.pixels[2])
            ++same;
    }
    return static_cast<double>(same) / static_cast<double>(count);
}

bool show_on_root(const RgbaImage& image) {
    // Opened on the first call only; if that fails, later calls return false too.
    static Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || image.width == 0 || image.height == 0) return false;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const auto depth = static_cast<unsigned>(DefaultDepth(display, screen));
    const Pixmap pixmap = XCreatePixmap(display, root, image.width, image.height, depth);
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    // BGRX in 32 bits, as a 24-bit TrueColor visual on a little-endian server takes it; XDestroyImage
    // frees it with free().
    auto* data = static_cast<char*>(std::malloc(count * 4));
    if (data == nullptr) return false;
    for (std::size_t i = 0; i < count; ++i) {
        data[i * 4 + 0] = static_cast<char>(image.pixels[i * 4 + 2]);
        data[i * 4 + 1] = static_cast<char>(image.pixels[i * 4 + 1]);
        data[i * 4 + 2] = static_cast<char>(image.pixels[i * 4 + 0]);
        data[i * 4 + 3] = 0;
    }
    XImage* ximage = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0, data,
                                  image.width, image.height, 32, 0);
    // Without an XImage nothing owns the buffer yet, so it is freed here; after success
    // XDestroyImage frees it together with the image.
    if (ximage == nullptr) {
        std::free(data);
        return false;
    }
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, ximage, 0, 0, 0, 0, image.width, image.height);
    XFreeGC(display, gc);
    XDestroyImage(ximage);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    // Setting the background does not repaint the window. Clearing does, and XSync then waits
    // until the server has handled the requests.
    XClearWindow(display, root);
    XSync(display, False);
    return true;
}

}  // namespace tavelmorn::testing
