// What every clipboard answers: an image written, from the main thread or from a worker, is the
// image a reader gets (as PNG); a later image replaces it; an image that cannot be offered is refused
// with a text and leaves the earlier one in place. The fake is read back directly; the GTK clipboard
// is read by another program (xclip) while the test's main loop answers for its owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contract_support.h"
#include "fakes/fake_clipboard.h"
#include "image/png.h"
#include "platform/linux/linux_clipboard.h"
// Xlib last: its macros clash with GoogleTest's names.
#include "linux/x11_test_desktop.h"

namespace tavelmorn::contract {

RgbaImage test_image(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 7 + seed);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xFF;
    return image;
}

class Fake {
  public:
    std::string setup_error() const { return ""; }
    Clipboard& clipboard() { return m_fake; }
    std::optional<RgbaImage> read_image() { return m_fake.last_image; }
    bool wait_for(const std::function<bool()>& condition) {
        return tavelmorn::testing::wait_until(condition, k_wait, std::chrono::milliseconds(1));
    }

  private:
    fakes::FakeClipboard m_fake;
};

class Linux {
  public:
    Linux() : m_error(desktop_error()) {
        static const bool gtk = gtk_init_check(nullptr, nullptr);
        if (m_error.empty() && !gtk) m_error = "GTK did not start";
        if (m_error.empty()) m_clipboard.emplace();
    }

    const std::string& setup_error() const { return m_error; }
    Clipboard& clipboard() { return *m_clipboard; }
    // What a paste of a PNG gets, read while the main loop answers for the clipboard's owner.
    std::optional<RgbaImage> read_image() {
        auto result = tavelmorn::testing::run_program(
            {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, k_wait, pump);
        if (!result || result->exit_code != 0) return std::nullopt;
        auto image = decode_png_rgba8(
            std::span(reinterpret_cast<const std::uint8_t*>(result->output.data()), result->output.size()));
        if (!image) return std::nullopt;
        return *image;
    }
    bool wait_for(const std::function<bool()>& condition) {
        return tavelmorn::testing::wait_until(
            [&] {
                pump();
                return condition();
            },
            k_wait, std::chrono::milliseconds(1));
    }

  private:
    static void pump() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    std::string m_error;
    std::optional<linux_backend::LinuxClipboard> m_clipboard;
};

template <typename Environment>
class ClipboardContract : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(env.setup_error(), "") << "the scene could not be set up"; }

    // A capture job writes from a worker thread while the main loop runs.
    std::expected<void, ClipboardError> write_from_worker(const RgbaImage& image) {
        std::optional<std::expected<void, ClipboardError>> result;
        std::thread worker([&] { result = env.clipboard().write_image(image); });
        const bool done = env.wait_for([&] { return result.has_value(); });
        worker.join();
        EXPECT_TRUE(done);
        return *result;
    }

    Environment env;
};

using Environments = ::testing::Types<Fake, Linux>;
TYPED_TEST_SUITE(ClipboardContract, Environments);

TYPED_TEST(ClipboardContract, AnImageWrittenIsTheImageAReaderGets) {
    const RgbaImage image = test_image(37, 21, 3);
    auto written = this->write_from_worker(image);
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_EQ(this->env.read_image(), image);

    // A later one, from the main thread this time, replaces it.
    const RgbaImage second = test_image(8, 3, 99);
    ASSERT_TRUE(this->env.clipboard().write_image(second).has_value());
    EXPECT_EQ(this->env.read_image(), second);
}

TYPED_TEST(ClipboardContract, AnImageThatCannotBeOfferedIsRefusedWithATextAndTheEarlierOneStays) {
    const RgbaImage kept = test_image(5, 4, 11);
    ASSERT_TRUE(this->env.clipboard().write_image(kept).has_value());
    struct Case {
        const char* what;
        RgbaImage image;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no pixels at all", RgbaImage{}, "the image is empty"},
        {"a width of 0", RgbaImage{0, 3, {}}, "the image is empty"},
        {"fewer bytes than the size needs", RgbaImage{2, 2, std::vector<std::uint8_t>(15)},
         "the image's pixels do not match its size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = this->write_from_worker(c.image);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), c.error);
    }
    EXPECT_EQ(this->env.read_image(), kept);
}

}  // namespace tavelmorn::contract
