// What every OCR facility answers: which languages it recognises, its largest image side, and the
// lines of a tile with known text as word boxes inside the tile, top to bottom and left to right.
// The fake is scripted with the text drawn; the Linux facility reads the drawn image with Tesseract.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "contract_support.h"
#include "fakes/fake_ocr_engine.h"
#include "image/png.h"
#include "platform/linux/linux_ocr.h"
#include "text_image.h"

namespace tavelmorn::contract {

using tavelmorn::testing::TextBlock;

// A 700 x 300 page cut into two tiles across: two lines in the upper tile, one in the lower.
constexpr std::uint32_t k_width = 700;
constexpr std::uint32_t k_height = 300;
constexpr OcrTile k_upper{0, 0, k_width, 150};
constexpr OcrTile k_lower{0, 150, k_width, 150};
const std::vector<std::string> k_upper_lines{"Evidence captured on Monday", "The quick brown fox"};
const std::vector<std::string> k_lower_lines{"Report number 4711"};

RgbaImage page() {
    const std::vector<TextBlock> blocks{
        {.x = 20, .y = 20, .font_px = 28, .lines = {k_upper_lines[0]}},
        {.x = 20, .y = 80, .font_px = 28, .lines = {k_upper_lines[1]}},
        {.x = 20, .y = 190, .font_px = 28, .lines = {k_lower_lines[0]}},
    };
    auto decoded = decode_png_rgba8(tavelmorn::testing::render_text_png(k_width, k_height, blocks));
    return decoded ? std::move(*decoded) : RgbaImage{};
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The line as the page draws it, relative to its tile: words of about 15 px per character.
RecognizedLine drawn_line(const std::string& text, float y) {
    std::vector<OcrWordBox> boxes;
    float x = 20;
    for (const std::string& word : words_of(text)) {
        const float width = 15.0F * static_cast<float>(word.size());
        boxes.push_back({x, y, width, 26});
        x += width + 8;
    }
    return fakes::fake_line(text, boxes);
}

class Fake {
  public:
    Fake() {
        fakes::FakeOcrLanguage english;
        english.lines_for_tile = [](const OcrImage&, const OcrTile& tile) {
            if (tile.y == k_upper.y)
                return TileLines{drawn_line(k_upper_lines[0], 20), drawn_line(k_upper_lines[1], 80)};
            return TileLines{drawn_line(k_lower_lines[0], 40)};
        };
        m_fake.languages["en-US"] = english;
        m_fake.languages["de-DE"] = fakes::FakeOcrLanguage{};
    }
    OcrBackend& backend() { return m_fake; }

  private:
    fakes::FakeOcrBackend m_fake;
};

class Linux {
  public:
    OcrBackend& backend() { return m_backend; }

  private:
    linux_backend::LinuxOcrBackend m_backend;
};

template <typename Environment>
class OcrEngineContract : public ::testing::Test {
  protected:
    Environment env;
};

using Environments = ::testing::Types<Fake, Linux>;
TYPED_TEST_SUITE(OcrEngineContract, Environments);

TYPED_TEST(OcrEngineContract, TheProgramsLanguagesAreSupportedAndOthersAreNot) {
    OcrBackend& backend = this->env.backend();
    struct Case {
        const char* tag;
        bool supported;
    };
    for (const Case& c : {Case{"de-DE", true}, Case{"en-US", true}, Case{"fr-FR", false}, Case{"", false}}) {
        SCOPED_TRACE(c.tag);
        auto supported = backend.is_language_supported(c.tag);
        ASSERT_TRUE(supported.has_value()) << supported.error().message;
        EXPECT_EQ(*supported, c.supported);
    }
    // A language without support has no engine: either answer counts as missing.
    auto none = backend.create_engine("fr-FR");
    EXPECT_TRUE(!none.has_value() || *none == nullptr);
}

TYPED_TEST(OcrEngineContract, TheLargestImageSideTakesAWholeTile) {
    auto side = this->env.backend().max_image_dimension();
    ASSERT_TRUE(side.has_value()) << side.error().message;
    EXPECT_GE(*side, k_width);
}

TYPED_TEST(OcrEngineContract, ATileWithKnownTextGivesItsLinesAsWordBoxesInsideTheTile) {
    auto engine = this->env.backend().create_engine("en-US");
    ASSERT_TRUE(engine.has_value()) << engine.error().message;
    ASSERT_NE(*engine, nullptr);
    const RgbaImage image = page();
    ASSERT_EQ(image.width, k_width);
    const std::vector<OcrTile> tiles{k_upper, k_lower};
    auto answer = (*engine)->recognize(
        OcrImage{.width = image.width, .height = image.height, .rgba = image.pixels}, tiles);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    ASSERT_EQ(answer->size(), tiles.size()) << "one line list per tile, in the tiles' order";

    const std::vector<std::vector<std::string>> expected{k_upper_lines, k_lower_lines};
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        SCOPED_TRACE("tile " + std::to_string(t));
        const TileLines& lines = (*answer)[t];
        std::vector<std::string> texts;
        for (const RecognizedLine& line : lines) texts.push_back(line.text);
        EXPECT_EQ(texts, expected[t]);
        float previous_top = -1;
        for (const RecognizedLine& line : lines) {
            SCOPED_TRACE(line.text);
            ASSERT_EQ(line.words.size(), words_of(line.text).size()) << "a box per word";
            EXPECT_GT(line.words.front().y, previous_top) << "lines come top to bottom";
            previous_top = line.words.front().y;
            float previous_left = -1;
            for (const OcrWordBox& word : line.words) {
                // In the tile's own pixels, whichever part of the image the tile is.
                EXPECT_GE(word.x, 0.0F);
                EXPECT_GE(word.y, 0.0F);
                EXPECT_GT(word.width, 0.0F);
                EXPECT_GT(word.height, 0.0F);
                EXPECT_LE(word.x + word.width, static_cast<float>(tiles[t].width));
                EXPECT_LE(word.y + word.height, static_cast<float>(tiles[t].height));
                EXPECT_GT(word.x, previous_left) << "words come left to right";
                previous_left = word.x;
            }
        }
    }
}

}  // namespace tavelmorn::contract
