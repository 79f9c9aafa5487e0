// The GTK clipboard on a private Xvfb display, read back by another program (xclip) while the test's
// main loop answers for the clipboard's owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "desktop_suite.h"
#include "image/png.h"
#include "platform/linux/linux_clipboard.h"
// Xlib last: its macros clash with GoogleTest's names.
#include "x11_test_desktop.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::DesktopSuite;
using ::testing::HasSubstr;

// Drains what is ready and returns. FALSE keeps the iteration from blocking, so a caller can
// alternate it with its own polling.
void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

RgbaImage test_image(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    // Neighbouring bytes differ by 7 modulo 256, so swapped channels or a shifted row show up:
    // pixel 0 is 3, 10, 17 and pixel 1 is 31, 38, 45. The pattern repeats only after 64 pixels.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Every fourth byte is alpha. Opaque pixels let the colours be compared with a 24-bit BMP,
    // which has no alpha.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xFF;
    return image;
}

std::vector<std::uint8_t> test_png(std::uint32_t width, std::uint32_t height) {
    return encode_png(test_image(width, height)).value();
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

class X11Clipboard : public DesktopSuite<X11Clipboard> {
  protected:
    static void SetUpTestSuite() {
        if (!start_desktop()) return;
        // Runs after start_desktop() because GTK needs a display to open. The _check variant
        // reports failure instead of ending the process.
        if (!gtk_init_check(nullptr, nullptr)) s_setup_error = "GTK did not start";
    }

    // xclip reads the clipboard while the main loop answers it.
    static std::string read_clipboard(const std::string& target) {
        // This process owns the clipboard, so xclip gets its answer only while pump runs. Without
        // it, xclip would wait until the ten seconds are over.
        auto result = tavelmorn::testing::run_program(
            {"xclip", "-selection", "clipboard", "-t", target, "-o"}, std::chrono::seconds(10), pump);
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
        // A program that did not finish gives an empty string; one that ended with an error still
        // gives its output, with the failure recorded.
        if (!result) return {};
        EXPECT_EQ(result->exit_code, 0) << target;
        return result->output;
    }

    // A capture job calls from its own thread while the main loop runs.
    static std::expected<void, ClipboardError> write_from_worker(LinuxClipboard& clipboard,
                                                                 const std::vector<std::uint8_t>& png) {
        std::optional<std::expected<void, ClipboardError>> result;
        std::thread worker([&] { result = clipboard.write_png(png); });
        // From a worker, write_png waits for the main loop. Joining straight away would stop the
        // loop, and the call would give up.
        while (
            !tavelmorn::testing::wait_until([&] { return result.has_value(); }, std::chrono::milliseconds(1)))
            pump();
        worker.join();
        return *result;
    }
};

TEST_F(X11Clipboard, APngFromAWorkerThreadIsOfferedAsItIsAmongOtherImageTypes) {
    LinuxClipboard clipboard;
    // An odd width makes the BMP rows need padding.
    const RgbaImage image = test_image(37, 21);
    const std::vector<std::uint8_t> png = encode_png(image).value();
    auto written = write_from_worker(clipboard, png);
    ASSERT_TRUE(written.has_value()) << written.error().text();

    const std::string targets = read_clipboard("TARGETS");
    EXPECT_THAT(targets, HasSubstr("image/png"));
    EXPECT_THAT(targets, HasSubstr("image/bmp"));

    // Byte equality, not just equal pixels: the PNG must not be encoded again on its way.
    EXPECT_EQ(bytes_of(read_clipboard("image/png")), png);

    // Another format is decoded and converted when asked for: a 24-bit BMP of the same pixels,
    // rows bottom up, after its 14-byte file header and its info header.
    const std::vector<std::uint8_t> bmp = bytes_of(read_clipboard("image/bmp"));
    // 54 is the 14-byte file header plus a 40-byte info header.
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // Where the pixels start, stored little-endian at bytes 10 to 13.
    const std::uint32_t offset = bmp[10] | (bmp[11] << 8) | (bmp[12] << 16) | (bmp[13] << 24);
    // BMP rows are padded to a multiple of four bytes: 37 pixels take 111 bytes, so the stride is
    // 112.
    const std::size_t stride = (std::size_t{image.width} * 3 + 3) / 4 * 4;
    // Fatal on failure, since the loop below would read past the end of a short file.
    ASSERT_GE(bmp.size(), offset + stride * image.height);
    for (std::uint32_t y : {0u, image.height - 1}) {
        for (std::uint32_t x : {0u, 5u, image.width - 1}) {
            SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
            const std::uint8_t* want = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
            // The top row is stored last: y = 0 lies 20 * 112 = 2240 bytes after the offset.
            // Pixels are stored blue, green, red, hence the reversed indexes below.
            const std::uint8_t* got =
                bmp.data() + offset + (image.height - 1 - y) * stride + std::size_t{x} * 3;
            EXPECT_EQ((std::array<int, 3>{got[2], got[1], got[0]}),
                      (std::array<int, 3>{want[0], want[1], want[2]}));
        }
    }
}

TEST_F(X11Clipboard, ALaterImageReplacesTheEarlierOneAndTheMainThreadMayWriteDirectly) {
    LinuxClipboard clipboard;
    ASSERT_TRUE(write_from_worker(clipboard, test_png(5, 5)).has_value());
    // A different size from the first image, so stale bytes cannot pass for the new ones.
    const std::vector<std::uint8_t> second = test_png(8, 3);
    ASSERT_TRUE(clipboard.write_png(second).has_value());
    EXPECT_EQ(bytes_of(read_clipboard("image/png")), second);
}

TEST_F(X11Clipboard, BytesWithoutAPngHeaderAreRefusedWithAText) {
    LinuxClipboard clipboard;
    EXPECT_EQ(clipboard.write_png({}).error().text(), "the image is not a PNG");
    const std::vector<std::uint8_t> png = test_png(2, 2);
    // Twenty bytes hold the signature and the start of IHDR up to the width, so an intact
    // signature alone is not enough.
    EXPECT_EQ(clipboard.write_png(std::span(png).first(20)).error().text(), "the image is not a PNG");
}

TEST_F(X11Clipboard, AWorkerGivesUpWhenTheMainLoopDoesNotRun) {
    LinuxClipboard clipboard(std::chrono::milliseconds(50));
    std::optional<std::expected<void, ClipboardError>> result;
    std::thread worker([&] { result = clipboard.write_png(test_png(2, 2)); });
    // Joins without pumping, so the test gets past this line only if write_png returns by itself.
    worker.join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().text(), "the main loop did not take the image in time");
    // By now the worker and the PNG it passed are gone, while the clipboard object is still alive.
    pump();  // the abandoned hand-over runs and does nothing
}

}  // namespace
}  // namespace tavelmorn::linux_backend
