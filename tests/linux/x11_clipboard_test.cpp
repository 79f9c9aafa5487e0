// The GTK clipboard on a private Xvfb display, read back by another program (xclip) while the test's
// main loop answers for the clipboard's owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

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

// Runs whatever is ready on the default main context and returns as soon as nothing is left. The
// FALSE keeps an iteration from blocking, so callers can repeat this while they wait for something
// else.
void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

RgbaImage test_image(std::uint32_t width, std::uint32_t height) {
    // Widening the width to size_t first keeps the product from being computed in 32 bits.
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The pattern above wraps at 256 and also fills the alpha bytes; this sets each fourth byte to
    // opaque. The first pixel becomes 3, 10, 17, 255 and the second 31, 38, 45, 255, so shifted or
    // swapped channels show up in a comparison.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xFF;
    return image;
}

class X11Clipboard : public DesktopSuite<X11Clipboard> {
  protected:
    static void SetUpTestSuite() {
        // The display has to be up before GTK is initialised, because GTK connects to it there.
        if (!start_desktop()) return;
        if (!gtk_init_check(nullptr, nullptr)) s_setup_error = "GTK did not start";
    }

    // xclip reads the clipboard while the main loop answers it.
    static std::string read_clipboard(const std::string& target) {
        // X11 keeps no copy of the clipboard: the owner, here this process, must answer each
        // request. Without pump as the callback, xclip would wait for an answer until the 10
        // seconds ran out.
        auto result = tavelmorn::testing::run_program(
            {"xclip", "-selection", "clipboard", "-t", target, "-o"}, std::chrono::seconds(10), pump);
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
        if (!result) return {};
        EXPECT_EQ(result->exit_code, 0) << target;
        return result->output;
    }

    // A capture job calls from its own thread while the main loop runs.
    static std::expected<void, ClipboardError> write_from_worker(LinuxClipboard& clipboard,
                                                                 const RgbaImage& image) {
        std::optional<std::expected<void, ClipboardError>> result;
        std::thread worker([&] { result = clipboard.write_image(image); });
        // The worker's write_image waits for the main loop to take the image, so joining at once
        // would leave both threads waiting. Short waits of 1 ms alternate with pump until the
        // result is there.
        while (
            !tavelmorn::testing::wait_until([&] { return result.has_value(); }, std::chrono::milliseconds(1)))
            pump();
        worker.join();
        return *result;
    }
};

TEST_F(X11Clipboard, AnImageFromAWorkerThreadIsOfferedAsPngAmongOtherImageTypes) {
    LinuxClipboard clipboard;
    // The sides differ, so an exchange of width and height cannot go unnoticed.
    const RgbaImage image = test_image(37, 21);
    auto written = write_from_worker(clipboard, image);
    ASSERT_TRUE(written.has_value()) << written.error().text();

    const std::string targets = read_clipboard("TARGETS");
    EXPECT_THAT(targets, HasSubstr("image/png"));
    EXPECT_THAT(targets, HasSubstr("image/bmp"));

    const std::string png = read_clipboard("image/png");
    auto decoded = decode_png_rgba8(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, image);

    // Another format is converted when asked for; BMP starts with its own magic.
    EXPECT_EQ(read_clipboard("image/bmp").substr(0, 2), "BM");
}

TEST_F(X11Clipboard, ALaterImageReplacesTheEarlierOneAndTheMainThreadMayWriteDirectly) {
    LinuxClipboard clipboard;
    ASSERT_TRUE(write_from_worker(clipboard, test_image(5, 5)).has_value());
    const RgbaImage second = test_image(8, 3);
    // No pump is needed around this call, since the caller is already on the main thread. The 8 by
    // 3 size tells this image from the earlier 5 by 5 one.
    ASSERT_TRUE(clipboard.write_image(second).has_value());
    const std::string png = read_clipboard("image/png");
    auto decoded = decode_png_rgba8(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, second);
}

TEST_F(X11Clipboard, ImagesThatCannotBeEncodedAreRefusedWithAText) {
    LinuxClipboard clipboard;
    EXPECT_EQ(clipboard.write_image(RgbaImage{}).error().text(), "the image is empty");
    // A 2 by 2 image needs 2 * 2 * 4 = 16 bytes, so 15 is one short.
    EXPECT_EQ(clipboard.write_image(RgbaImage{2, 2, std::vector<std::uint8_t>(15)}).error().text(),
              "the image's pixels do not match its size");
}

TEST_F(X11Clipboard, AWorkerGivesUpWhenTheMainLoopDoesNotRun) {
    LinuxClipboard clipboard(std::chrono::milliseconds(50));
    std::optional<std::expected<void, ClipboardError>> result;
    std::thread worker([&] { result = clipboard.write_image(test_image(2, 2)); });
    // The main thread blocks here and never iterates the main context, so the worker can return
    // only through its 50 ms limit.
    worker.join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().text(), "the main loop did not take the image in time");
    // Draining the default context here, while the clipboard still exists, keeps the leftover
    // callback from running in a later test. The worker's temporary image is already gone by now.
    pump();  // the abandoned hand-over runs and does nothing
}

}  // namespace
}  // namespace tavelmorn::linux_backend
