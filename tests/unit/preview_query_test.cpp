// The preview page's address and the clipboard copy of a PNG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/clipboard_copy.h"
#include "capture/preview_window.h"
#include "fakes/fake_app.h"
#include "image/png.h"

namespace tavelmorn {
namespace {

// The text stays in fixed notation even where a number would often get an exponent: 0.000001 keeps
// its zeros and 1e21 is a 1 followed by 21 zeros.
TEST(PreviewQuery, ScaleIsTheShortestDecimalThatReadsBack) {
    struct Case {
        double scale;
        const char* text;
    };
    for (const Case& c :
         {Case{1.0, "1"}, Case{1.5, "1.5"}, Case{1.25, "1.25"}, Case{2.0, "2"}, Case{0.1, "0.1"},
          Case{1.1, "1.1"}, Case{0.000001, "0.000001"}, Case{1e21, "1000000000000000000000"},
          // A scale that came through a single-precision float keeps every digit it has.
          Case{static_cast<double>(1.1F), "1.100000023841858"}}) {
        EXPECT_EQ(preview_scale_text(c.scale), c.text) << c.text;
        // Exact equality is meant: with too few digits the text would read back as a neighbouring
        // double. 1.1F widened is 1.10000002384185791015625, and the digits up to
        // 1.100000023841858 are enough to get it back.
        EXPECT_EQ(std::stod(preview_scale_text(c.scale)), c.scale) << c.text;
    }
}

TEST(PreviewQuery, IdAndScaleAreFormEncodedInThatOrder) {
    EXPECT_EQ(preview_query("01890a5d-ac96-774b-bcce-b302099a8057", 1.0),
              "id=01890a5d-ac96-774b-bcce-b302099a8057&scale=1");
    // A space becomes a plus sign, and é is two bytes in UTF-8, C3 and A9, each escaped by itself.
    // Unescaped, the & and = would split the id into further fields.
    EXPECT_EQ(preview_query("a b&c=d/é", 1.5), "id=a+b%26c%3Dd%2F%C3%A9&scale=1.5");
}

class ClipboardCopy : public ::testing::Test {
  public:
    // gtest builds a new fixture for each test, so the write count and the last PNG start afresh.
    void SetUp() override { fake.app.register_clipboard(); }
    fakes::FakeApp fake;
};

TEST_F(ClipboardCopy, PutsThePngOnTheClipboardAsItIs) {
    // A gray image stays a gray PNG, byte for byte: nothing is decoded and encoded again on the way.
    DecodedImage gray;
    gray.width = 3;
    gray.height = 2;
    gray.color_type = PngColorType::Gray;
    // One byte per gray pixel: 3 pixels make a row of 3 bytes, and 2 rows make the 6 values below.
    gray.row_bytes = 3;
    gray.pixels = {0, 60, 120, 180, 240, 255};
    for (const std::vector<std::uint8_t>& png :
         {encode_png(RgbaImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 128}}).value(),
          encode_decoded_png(gray).value()}) {
        EXPECT_TRUE(copy_png_to_clipboard(fake.app, png).has_value());
        EXPECT_EQ(fake.clipboard.last_png, png);
    }
}

TEST_F(ClipboardCopy, BytesThatAreNoPngLeaveTheClipboardAlone) {
    const std::vector<std::uint8_t> kept = encode_png(RgbaImage{1, 1, {9, 9, 9, 255}}).value();
    ASSERT_TRUE(copy_png_to_clipboard(fake.app, kept).has_value());
    const std::vector<std::uint8_t> png =
        encode_png(RgbaImage{4, 4, std::vector<std::uint8_t>(64, 7)}).value();
    std::vector<std::uint8_t> damaged = png;
    // From the end, the IEND chunk takes 12 bytes and the CRC before it 4, so the 17th byte is the
    // last one of data.
    damaged[png.size() - 17] ^= 0x01;  // the last byte of the image data: its CRC no longer holds
    for (const std::vector<std::uint8_t>& bytes :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a'},
          std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
          std::vector<std::uint8_t>(png.begin(), png.end() - 20), damaged}) {
        auto copied = copy_png_to_clipboard(fake.app, bytes);
        ASSERT_FALSE(copied.has_value());
        // The decoder's own words.
        EXPECT_EQ(copied.error(), decode_png(bytes).error().message);
        EXPECT_FALSE(copied.error().empty());
    }
    // The one write is that of the kept image; the five refused inputs add none.
    EXPECT_EQ(fake.clipboard.writes, 1);
    EXPECT_EQ(fake.clipboard.last_png, kept);
}

TEST_F(ClipboardCopy, ReportsTheClipboardsOwnText) {
    fake.clipboard.fail = "the clipboard is owned by nobody";
    auto png = encode_png(RgbaImage{1, 1, {0, 0, 0, 255}});
    ASSERT_TRUE(png.has_value());
    auto copied = copy_png_to_clipboard(fake.app, *png);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), "the clipboard is owned by nobody");
}

}  // namespace
}  // namespace tavelmorn
