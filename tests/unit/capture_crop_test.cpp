// Cropping a capture to the selected region: the clip rule, the region in desktop pixels, and
// the failure texts the user reads.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_job.h"
#include "fakes/fake_screen_capture.h"
#include "image/png.h"

namespace tavelmorn {
namespace {

// Builds a whole-monitor capture to crop: the PNG has the monitor's size, and bounds and
// monitor_bounds are both the monitor's rectangle. The other fields get recognisable values so
// that a crop which drops one of them shows up. Equal monitor and seed are meant to give equal
// pixels.
Capture monitor_capture(Bounds monitor, std::uint32_t seed = 3) {
    const RgbaImage image = fakes::FakeScreenCapture::generated_image(monitor.width, monitor.height, seed);
    Capture capture;
    capture.png = encode_png(image).value();
    capture.app_name = "Gedit";
    capture.window_title = "notes.txt";
    capture.has_process = true;
    capture.pid = 900;
    capture.bounds = monitor;
    capture.monitor_bounds = monitor;
    capture.scale_factor = 1.5;
    capture.monitor_id = 22;
    return capture;
}

const CaptureStamp k_stamp{"0190f3c4-1a2b-7c3d-8e4f-123456789abc", "2026-11-06T10:00:00.000Z"};

// The pixels of rect (inside the image) cut out of the uncropped image by hand.
RgbaImage cut(const RgbaImage& image, const PixelRect& rect) {
    RgbaImage out{rect.width, rect.height, {}};
    for (std::uint32_t y = 0; y < rect.height; ++y) {
        // Four bytes per pixel, rows without padding. For the rect {50, 40, 14, 8} in a 64 pixel
        // wide image the first row starts at (40 * 64 + 50) * 4 = 10440 and 56 bytes are copied.
        // Nothing checks the range here, so rect has to be clipped already.
        const auto* row = &image.pixels[((rect.y + y) * image.width + rect.x) * 4];
        out.pixels.insert(out.pixels.end(), row, row + rect.width * 4);
    }
    return out;
}

TEST(CropToRegion, ClipsToTheImageAndPlacesTheRegionOnTheDesktop) {
    struct Case {
        const char* what;
        Bounds monitor;
        PixelRect rect;
        PixelRect clip;
    };
    // clip is what remains of rect inside the image. {-5, -3, 10, 10} covers columns -5 to 4 and
    // rows -3 to 6, which leaves {0, 0, 5, 7}; {50, 40, 100, 100} is cut to 64 - 50 = 14 by 48 -
    // 40 = 8.
    const std::vector<Case> cases = {
        {"inside", {0, 0, 64, 48}, {10, 5, 20, 30}, {10, 5, 20, 30}},
        {"past the right and bottom edge", {0, 0, 64, 48}, {50, 40, 100, 100}, {50, 40, 14, 8}},
        {"before the left and top edge", {0, 0, 64, 48}, {-5, -3, 10, 10}, {0, 0, 5, 7}},
        {"the whole image", {0, 0, 64, 48}, {0, 0, 64, 48}, {0, 0, 64, 48}},
        {"a monitor left of the primary", {-64, 0, 64, 48}, {4, 4, 8, 8}, {4, 4, 8, 8}},
        {"a monitor below and right", {1920, 1080, 64, 48}, {60, 0, 10, 1}, {60, 0, 4, 1}},
    };
    for (const auto& c : cases) {
        Capture capture = monitor_capture(c.monitor);
        const RgbaImage whole = decode_png_rgba8(capture.png).value();
        auto cropped = crop_to_region(k_stamp, capture, c.rect);
        ASSERT_TRUE(cropped) << c.what << ": " << cropped.error().message;
        EXPECT_EQ(cropped->stamp, k_stamp) << c.what;
        // The region is the clipped rectangle moved by the monitor's origin: column 4 on the
        // monitor at -64 becomes -60, and column 60 on the one at 1920 becomes 1980.
        EXPECT_EQ(cropped->region,
                  (PixelRect{c.clip.x + c.monitor.x, c.clip.y + c.monitor.y, c.clip.width, c.clip.height}))
            << c.what;
        EXPECT_EQ(decode_png_rgba8(cropped->capture.png).value(), cut(whole, c.clip)) << c.what;
        // Everything but the image stays as captured; the bounds stay the monitor's rectangle.
        EXPECT_EQ(cropped->capture.bounds, c.monitor) << c.what;
        EXPECT_EQ(cropped->capture.monitor_bounds, c.monitor) << c.what;
        EXPECT_EQ(cropped->capture.monitor_id, 22U) << c.what;
        EXPECT_EQ(cropped->capture.pid, 900U) << c.what;
        EXPECT_EQ(cropped->capture.window_title, "notes.txt") << c.what;
        EXPECT_DOUBLE_EQ(cropped->capture.scale_factor, 1.5) << c.what;
    }
}

TEST(CropToRegion, FailsWithTheTextsTheUserReads) {
    struct Case {
        const char* what;
        PixelRect rect;
        bool png = true;
        std::string message;
    };
    // Edges are exclusive: a region starting at column 64 shares nothing with a 64 pixel wide
    // image, and rows -10 to -1 end just above it. An empty region gets the same text although its
    // corner is inside.
    const std::vector<Case> cases = {
        {"wholly right of the image", {64, 0, 10, 10}, true, "the region is outside the monitor"},
        {"wholly above the image", {0, -10, 10, 10}, true, "the region is outside the monitor"},
        {"empty", {5, 5, 0, 10}, true, "the region is outside the monitor"},
        {"not a PNG", {0, 0, 10, 10}, false, "capture is not a PNG"},
    };
    for (const auto& c : cases) {
        Capture capture = monitor_capture({0, 0, 64, 48});
        if (!c.png) capture.png = {'n', 'o', 't'};
        auto cropped = crop_to_region(k_stamp, capture, c.rect);
        ASSERT_FALSE(cropped) << c.what;
        EXPECT_EQ(cropped.error().message, c.message) << c.what;
    }
}

TEST(CropToRegion, ACropperErrorIsPassedOn) {
    // Valid chunks up to image data that is cut off: the size reads, the crop fails.
    Capture capture = monitor_capture({0, 0, 64, 48});
    const std::string_view bytes(reinterpret_cast<const char*>(capture.png.data()), capture.png.size());
    const std::size_t image_data = bytes.find("IDAT");
    // Without this stop, npos + 4 + 6 would wrap round to 9 and the resize below would cut into
    // the file's start.
    ASSERT_NE(image_data, std::string_view::npos);
    // Keeps the four letters of the chunk type and six bytes of its data.
    capture.png.resize(image_data + 4 + 6);
    auto cropped = crop_to_region(k_stamp, capture, {0, 0, 10, 10});
    ASSERT_FALSE(cropped);
    // The wording is left open; it only has to differ from the two texts of the earlier checks.
    EXPECT_FALSE(cropped.error().message.empty());
    EXPECT_NE(cropped.error().message, "capture is not a PNG");
    EXPECT_NE(cropped.error().message, "the region is outside the monitor");
}

}  // namespace
}  // namespace tavelmorn
