// What every clipboard answers: a PNG written, from the main thread or from a worker, is what a
// reader of image/png gets, byte for byte; a later one replaces it; bytes that cannot be offered as a
// PNG are refused with a text and leave the earlier image in place. The fake is read back directly; the
// GTK clipboard is read by another program (xclip) while the test's main loop answers for its owner.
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

using Bytes = std::vector<std::uint8_t>;

Bytes test_png(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    RgbaImage image{width, height, Bytes(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 7 + seed);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xFF;
    return encode_png(image).value();
}

class Fake {
  public:
    std::string setup_error() const { return ""; }
    Clipboard& clipboard() { return m_fake; }
    std::optional<Bytes> read_png() { return m_fake.last_png; }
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
    std::optional<Bytes> read_png() {
        auto result = tavelmorn::testing::run_program(
            {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, k_wait, pump);
        if (!result || result->exit_code != 0) return std::nullopt;
        return Bytes(result->output.begin(), result->output.end());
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
    std::expected<void, ClipboardError> write_from_worker(const Bytes& png) {
        std::optional<std::expected<void, ClipboardError>> result;
        std::thread worker([&] { result = env.clipboard().write_png(png); });
        const bool done = env.wait_for([&] { return result.has_value(); });
        worker.join();
        EXPECT_TRUE(done);
        return *result;
    }

    Environment env;
};

using Environments = ::testing::Types<Fake, Linux>;
TYPED_TEST_SUITE(ClipboardContract, Environments);

TYPED_TEST(ClipboardContract, APngWrittenIsThePngAReaderGets) {
    const Bytes png = test_png(37, 21, 3);
    auto written = this->write_from_worker(png);
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_EQ(this->env.read_png(), png);

    // A later one, from the main thread this time, replaces it; a gray PNG stays one.
    DecodedImage gray;
    gray.width = 8;
    gray.height = 3;
    gray.color_type = PngColorType::Gray;
    gray.row_bytes = 8;
    for (std::uint8_t i = 0; i < 24; ++i) gray.pixels.push_back(static_cast<std::uint8_t>(i * 11));
    const Bytes second = encode_decoded_png(gray).value();
    ASSERT_TRUE(this->env.clipboard().write_png(second).has_value());
    EXPECT_EQ(this->env.read_png(), second);
}

TYPED_TEST(ClipboardContract, BytesThatCannotBeOfferedAsAPngAreRefusedWithATextAndTheEarlierImageStays) {
    const Bytes kept = test_png(5, 4, 11);
    ASSERT_TRUE(this->env.clipboard().write_png(kept).has_value());
    const Bytes whole = test_png(6, 6, 1);
    Bytes bad_header_crc = whole;
    bad_header_crc[29] ^= 0x01;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const std::vector<Case> cases{
        {"no bytes at all", {}},
        {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"the signature alone", Bytes(whole.begin(), whole.begin() + 8)},
        {"a header cut off", Bytes(whole.begin(), whole.begin() + 30)},
        {"a header whose CRC is wrong", bad_header_crc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = this->write_from_worker(c.bytes);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), "the image is not a PNG");
    }
    EXPECT_EQ(this->env.read_png(), kept);
}

}  // namespace tavelmorn::contract
