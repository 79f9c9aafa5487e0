/*
 * Covers the OCR pass from its parts to the whole: cutting an image into tiles, turning recognised
 * words into a line box in image coordinates, and ocr_png, which runs a German and an English
 * engine and merges their lines. The fake backend answers with the lines a test files under a tile
 * index, so the pixels don't matter and a white image of the right size is enough. The results
 * tell two outcomes apart: a missing language is named in the reason while the other still works,
 * whereas other platform failures give "failed" and discard the text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fakes/fake_ocr_engine.h"
#include "image/png.h"
#include "text/ocr_pass.h"

namespace tavelmorn {
namespace {

using fakes::fake_line;
using fakes::FakeEngineCreation;
using fakes::FakeOcrBackend;
using fakes::FakeOcrLanguage;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

std::vector<std::uint8_t> white_png(std::uint32_t width, std::uint32_t height) {
    // Widening the width first makes the whole product std::size_t, so it can't wrap in 32 bits.
    // Four bytes of 255 per pixel give opaque white.
    const std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 255);
    auto png = encode_png(width, height, rgba);
    EXPECT_TRUE(png.has_value());
    return png.value_or(std::vector<std::uint8_t>{});
}

// Being in the unnamed namespace, this operator is not found by argument-dependent lookup from
// inside GoogleTest's templates, so the tests compare tiles with EXPECT_TRUE and == instead of
// EXPECT_EQ.
bool operator==(const OcrTile& a, const OcrTile& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

struct TileCase {
    std::uint32_t width, height, max;
    std::vector<OcrTile> tiles;
};

TEST(TextOcrTiles, CutsSquareTilesRowByRowWithTheLastColumnAndRowNarrower) {
    // For 250 by 120 and a limit of 100, the columns are 100, 100 and 50 wide and the rows 100 and
    // 20 high, which makes six tiles. A limit of 0 is handled as 1, so 3 by 2 gives six single
    // pixels, and an image with a zero side gives no tiles.
    const TileCase cases[] = {
        {100, 100, 100, {{0, 0, 100, 100}}},
        {101, 100, 100, {{0, 0, 100, 100}, {100, 0, 1, 100}}},
        {250,
         120,
         100,
         {{0, 0, 100, 100},
          {100, 0, 100, 100},
          {200, 0, 50, 100},
          {0, 100, 100, 20},
          {100, 100, 100, 20},
          {200, 100, 50, 20}}},
        {3, 2, 0, {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}}},
        {0, 100, 100, {}},
        {100, 0, 100, {}},
        // A side near the u32 limit must not wrap around into a second copy of the first tile.
        {10, 10, 0xFFFFFFFFu, {{0, 0, 10, 10}}},
    };
    for (const TileCase& c : cases) {
        const std::vector<OcrTile> tiles = ocr_tiles(c.width, c.height, c.max);
        // The sizes must agree before the loop indexes both lists with the same i.
        ASSERT_EQ(tiles.size(), c.tiles.size()) << c.width << "x" << c.height << " / " << c.max;
        for (std::size_t i = 0; i < tiles.size(); ++i) EXPECT_TRUE(tiles[i] == c.tiles[i]) << i;
    }
}

TEST(TextOcrLineBox, IsTheUnionOfTheWordBoxesMovedByTheTileOrigin) {
    // The words span x 10 to 85 and y 3 to 17, so the box is 75 wide and 14 high. Adding the tile
    // origin moves its corner from (10, 3) to (1010, 2003).
    const auto line = line_from_words(fake_line("Hallo Welt", {{10, 5, 30, 12}, {45, 3, 40, 10}}),
                                      OcrTile{1000, 2000, 500, 500});
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, (OcrLine{1010, 2003, 75, 14, "Hallo Welt"}));
}

TEST(TextOcrLineBox, IgnoresNanEdgesAndDropsLinesWithoutAHorizontalExtent) {
    const OcrTile tile{0, 0, 100, 100};
    const auto partly_nan = line_from_words(fake_line("a", {{k_nan, 5, 10, 10}, {20, k_nan, 10, 10}}), tile);
    ASSERT_TRUE(partly_nan);
    // The first word gives no left edge, but its right edge (NaN + 10) is NaN as well; the second gives both.
    EXPECT_EQ(partly_nan->x, 20.0);
    EXPECT_EQ(partly_nan->width, 10.0);
    // The second word's top is NaN, so the first word's 5 is the only candidate.
    EXPECT_EQ(partly_nan->y, 5.0);

    // Without a single usable left and right edge there is no box to place, so the line is dropped
    // together with its text.
    EXPECT_FALSE(line_from_words(fake_line("no words", {}), tile));
    EXPECT_FALSE(line_from_words(fake_line("all nan", {{k_nan, k_nan, k_nan, k_nan}}), tile));

    // Left and right edge are both 7, which is a valid extent of zero and not a missing one.
    // Vertically the words span 1 to 10, hence the height of 9.
    const auto zero_width = line_from_words(fake_line("thin", {{7, 1, 0, 4}, {7, 6, 0, 4}}), tile);
    ASSERT_TRUE(zero_width);
    EXPECT_EQ(zero_width->width, 0.0);
    EXPECT_EQ(zero_width->height, 9.0);
}

TEST(TextOcrLineBox, SumsTheRightEdgeInSinglePrecision) {
    // 16777216 + 1 is not representable in f32: the right edge rounds down to the left edge.
    const auto line = line_from_words(fake_line("far", {{16777216.0f, 0, 1.0f, 1}}), OcrTile{});
    ASSERT_TRUE(line);
    // Summed in double precision, the right edge would be 16777217 and the width 1.
    EXPECT_EQ(line->width, 0.0);
}

TEST(TextOcrLineBox, ReplacesInvalidUtf8InTheText) {
    // The byte 0xC3 opens a two-byte sequence that the text never completes, so it is replaced by
    // U+FFFD.
    const auto line = line_from_words(fake_line("ab\xc3", {{0, 0, 1, 1}}), OcrTile{});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "ab\xef\xbf\xbd");
}

// A backend with both languages; each recognises the lines given for tile 0.
void two_languages(FakeOcrBackend& backend, TileLines german, TileLines english) {
    // Indexing `languages` creates the entry, and that alone makes the language available. Passing
    // empty lists therefore gives two working engines that find nothing.
    backend.languages["de-DE"].lines_by_tile[0] = std::move(german);
    backend.languages["en-US"].lines_by_tile[0] = std::move(english);
}

TEST(TextOcrPng, MergesTheLinesOfBothEnginesAndNamesBothLanguages) {
    FakeOcrBackend backend;
    // The first English line covers almost the same box as the German one, x 11 to 110 against 10
    // to 110, so just one of the two is kept, here the German reading. "Second line" has no
    // counterpart and is added.
    two_languages(
        backend, {fake_line("Straße über", {{10, 10, 100, 20}})},
        {fake_line("Strabe uber", {{11, 10, 99, 20}}), fake_line("Second line", {{10, 50, 100, 20}})});
    const OcrResult result = ocr_png(backend, white_png(200, 100));
    EXPECT_EQ(result, (OcrResult{"Straße über\nSecond line", "tesseract", {"de-DE", "en-US"}, ""}));
    const auto calls = backend.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].image_width, 200u);
    EXPECT_EQ(calls[0].image_height, 100u);
}

TEST(TextOcrPng, EveryEngineGetsEveryTileAndLinesArePlacedByTheirTile) {
    FakeOcrBackend backend;
    // A limit of 100 cuts the 150 by 120 image into four tiles, with origins (0, 0), (100, 0), (0,
    // 100) and (100, 100). "right half" therefore starts at x 100, where "left half" ends, and
    // "below" lies at y 105.
    backend.max_dimension = 100u;
    // A line cut by the tile border comes back as two lines, one per tile; both stay in the text.
    backend.languages["en-US"].lines_by_tile = {{0, {fake_line("left half", {{60, 10, 40, 10}})}},
                                                {1, {fake_line("right half", {{0, 10, 30, 10}})}},
                                                {2, {fake_line("below", {{5, 5, 20, 10}})}}};
    // This entry is not a leftover: it adds a German engine without any lines, so that no language
    // is reported missing.
    backend.languages["de-DE"];
    const OcrResult result = ocr_png(backend, white_png(150, 120));
    EXPECT_EQ(result.text, "left half\nright half\nbelow");
    EXPECT_EQ(result.reason, "");
    const std::vector<OcrTile> expected = ocr_tiles(150, 120, 100);
    for (const auto& call : backend.calls()) {
        ASSERT_EQ(call.tiles.size(), expected.size()) << call.tag;
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(call.tiles[i] == expected[i]);
    }
}

TEST(TextOcrPng, AMissingLanguageIsNamedAndTheOtherStillRecognises) {
    FakeOcrBackend backend;
    // "de-DE" has no entry in the backend, which is what makes it missing here.
    backend.languages["en-US"].lines_by_tile[0] = {fake_line("English only", {{0, 0, 50, 10}})};
    EXPECT_EQ(ocr_png(backend, white_png(60, 20)),
              (OcrResult{"English only", "tesseract", {"en-US"}, "language_missing:de-DE"}));

    // An engine that cannot be made counts as missing, not as a failure.
    FakeOcrBackend german_only;
    german_only.languages["de-DE"].lines_by_tile[0] = {fake_line("Nur Deutsch", {{0, 0, 50, 10}})};
    german_only.languages["en-US"].creation = FakeEngineCreation::Error;
    EXPECT_EQ(ocr_png(german_only, white_png(60, 20)),
              (OcrResult{"Nur Deutsch", "tesseract", {"de-DE"}, "language_missing:en-US"}));
}

TEST(TextOcrPng, WithoutAnyEngineTheImageIsNeverDecoded) {
    FakeOcrBackend backend;
    backend.languages["de-DE"].creation = FakeEngineCreation::NoEngine;
    backend.languages["en-US"].supported = false;
    // If these bytes were decoded, the result would be "failed". Getting the list of missing
    // languages shows that the engines are settled first.
    const std::vector<std::uint8_t> not_a_png{'n', 'o', 'p', 'e'};
    EXPECT_EQ(ocr_png(backend, not_a_png), (OcrResult{"", "tesseract", {}, "language_missing:de-DE,en-US"}));
    EXPECT_TRUE(backend.calls().empty());
}

TEST(TextOcrPng, EveryOtherPlatformFailureIsFailedWithNothingKept) {
    const std::vector<std::uint8_t> png = white_png(150, 120);
    // The engine name survives a failure, but the text and the list of languages do not.
    const OcrResult failed{"", "tesseract", {}, "failed"};

    FakeOcrBackend support_unknown;
    two_languages(support_unknown, {}, {});
    // An error in the support query is not the same as the answer "not supported": it fails the
    // whole pass instead of marking the language as missing.
    support_unknown.languages["en-US"].supported = std::unexpected(OcrError{"language query failed"});
    EXPECT_EQ(ocr_png(support_unknown, png), failed);

    FakeOcrBackend undecodable;
    two_languages(undecodable, {}, {});
    EXPECT_EQ(ocr_png(undecodable, std::vector<std::uint8_t>{1, 2, 3}), failed);

    FakeOcrBackend no_dimension;
    two_languages(no_dimension, {}, {});
    no_dimension.max_dimension = std::unexpected(OcrError{"no dimension"});
    EXPECT_EQ(ocr_png(no_dimension, png), failed);

    FakeOcrBackend failing_tile;
    two_languages(failing_tile, {fake_line("kept?", {{0, 0, 10, 10}})}, {});
    failing_tile.max_dimension = 100u;
    // With a limit of 100 this image has the tiles 0 to 3, so English fails on the last one. The
    // German line already recognised in tile 0 must not appear in the result.
    failing_tile.languages["en-US"].failing_tile = 3;
    EXPECT_EQ(ocr_png(failing_tile, png), failed);

    FakeOcrBackend missing_and_failing;
    // Only "en-US" gets an entry, so "de-DE" is missing at the same time. The failure takes
    // precedence over the "language_missing" reason.
    missing_and_failing.languages["en-US"].failing_tile = 0;
    EXPECT_EQ(ocr_png(missing_and_failing, png), failed);
}

TEST(TextOcrPng, AnAnswerWithTheWrongNumberOfTilesIsFailed) {
    // A backend that drops a tile from its answer cannot be trusted with where its lines are.
    class Short final : public OcrEngine {
      public:
        std::expected<std::vector<TileLines>, OcrError> recognize(const OcrImage&,
                                                                  std::span<const OcrTile>) override {
            // There is one entry however many tiles were asked for; the 150 by 120 image with the
            // limit of 100 below asks for four.
            return std::vector<TileLines>(1);
        }
    };
    class ShortBackend final : public OcrBackend {
      public:
        std::string engine_name() const override { return "short"; }
        std::expected<bool, OcrError> is_language_supported(std::string_view) override { return true; }
        std::expected<std::unique_ptr<OcrEngine>, OcrError> create_engine(std::string_view) override {
            return std::make_unique<Short>();
        }
        std::expected<std::uint32_t, OcrError> max_image_dimension() override { return 100u; }
    } short_backend;
    EXPECT_EQ(ocr_png(short_backend, white_png(150, 120)), (OcrResult{"", "short", {}, "failed"}));
}

TEST(TextOcrPng, TheEngineNameComesFromTheBackend) {
    FakeOcrBackend backend;
    two_languages(backend, {}, {});
    backend.engine = "windows_media_ocr";
    // Finding no text is a normal outcome: the reason stays empty and both languages are listed.
    EXPECT_EQ(ocr_png(backend, white_png(10, 10)),
              (OcrResult{"", "windows_media_ocr", {"de-DE", "en-US"}, ""}));
}

}  // namespace
}  // namespace tavelmorn
