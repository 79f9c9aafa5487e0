// How the Tesseract backend cuts a tile into pieces to recognise side by side: only through bands
// that hold no text, so no line is cut; never between the words of a line; columns side by side
// apart; panel edges and rules taken for structure, not text.
#include "platform/linux/tesseract_pieces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/png.h"
#include "text_image.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::TextBlock;

RgbaImage draw(int width, int height, const std::vector<TextBlock>& blocks) {
    auto decoded = decode_png_rgba8(tavelmorn::testing::render_text_png(width, height, blocks));
    return decoded ? std::move(*decoded) : RgbaImage{};
}

OcrImage view(const RgbaImage& image) {
    return OcrImage{.width = image.width, .height = image.height, .rgba = image.pixels};
}

void fill(RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
          std::uint8_t grey) {
    for (std::uint32_t r = y; r < y + h; ++r) {
        for (std::uint32_t c = x; c < x + w; ++c) {
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(r) * image.width + c) * 4];
            p[0] = p[1] = p[2] = grey;
        }
    }
}

bool dark(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return std::min({p[0], p[1], p[2]}) < 160;
}

// The rows of the area holding a dark pixel, as [top, bottom) bands: the drawn lines of text.
struct Band {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
};
std::vector<Band> text_bands(const RgbaImage& image, std::uint32_t x0, std::uint32_t x1) {
    std::vector<Band> bands;
    bool in = false;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        bool any = false;
        for (std::uint32_t x = x0; x < x1 && !any; ++x) any = dark(image, x, y);
        if (any && !in) bands.push_back(Band{.top = y, .bottom = y + 1});
        if (any) bands.back().bottom = y + 1;
        in = any;
    }
    return bands;
}

// The pieces lie inside the tile, do not overlap and together cover it.
void expect_cover(const std::vector<OcrTile>& pieces, const OcrTile& tile) {
    std::uint64_t area = 0;
    for (const OcrTile& p : pieces) {
        EXPECT_GE(p.x, tile.x);
        EXPECT_GE(p.y, tile.y);
        EXPECT_LE(p.x + p.width, tile.x + tile.width);
        EXPECT_LE(p.y + p.height, tile.y + tile.height);
        EXPECT_GT(p.width, 0u);
        EXPECT_GT(p.height, 0u);
        area += static_cast<std::uint64_t>(p.width) * p.height;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            const OcrTile& a = pieces[i];
            const OcrTile& b = pieces[j];
            const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y ||
                               b.y + b.height <= a.y;
            EXPECT_TRUE(apart) << "pieces " << i << " and " << j << " overlap";
        }
    }
    EXPECT_EQ(area, static_cast<std::uint64_t>(tile.width) * tile.height);
}

// No piece border runs through a drawn line: every drawn band of dark rows lies wholly inside or
// wholly outside each piece's rows, looked at within the piece's columns.
void expect_no_line_cut(const RgbaImage& image, const std::vector<OcrTile>& pieces) {
    for (const OcrTile& p : pieces) {
        for (const Band& band : text_bands(image, p.x, p.x + p.width)) {
            const bool inside = band.top >= p.y && band.bottom <= p.y + p.height;
            const bool outside = band.bottom <= p.y || band.top >= p.y + p.height;
            EXPECT_TRUE(inside || outside) << "the line at rows " << band.top << "-" << band.bottom
                                           << " is cut by the piece at y " << p.y << " height " << p.height;
        }
    }
}

std::vector<std::string> numbered(const std::string& stem, int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back(stem + " " + std::to_string(i));
    return lines;
}

TEST(TesseractPieces, NothingToCutGivesTheTileItself) {
    const RgbaImage blank = draw(600, 400, {});
    const RgbaImage text =
        draw(600, 400, {TextBlock{.x = 20, .y = 20, .font_px = 16, .lines = numbered("Zeile", 12)}});
    const RgbaImage photo = [&] {
        RgbaImage noisy = text;
        for (std::size_t i = 0; i < noisy.pixels.size(); ++i)
            noisy.pixels[i] = static_cast<std::uint8_t>((i * 7919) % 251);
        return noisy;
    }();
    const OcrTile whole{.x = 0, .y = 0, .width = 600, .height = 400};
    struct Case {
        const char* name;
        const RgbaImage& image;
        std::size_t wanted;
    };
    for (const Case& c : {Case{"a blank tile", blank, 8}, Case{"one piece wanted", text, 1},
                          Case{"none wanted", text, 0}, Case{"no row without edges", photo, 8}}) {
        SCOPED_TRACE(c.name);
        const std::vector<OcrTile> pieces = split_at_text_free_bands(view(c.image), whole, c.wanted);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].x, whole.x);
        EXPECT_EQ(pieces[0].y, whole.y);
        EXPECT_EQ(pieces[0].width, whole.width);
        EXPECT_EQ(pieces[0].height, whole.height);
    }
}

TEST(TesseractPieces, LinesAreCutOnlyBetweenThemAndTheTextIsShared) {
    // Lines of several sizes, some with tall strokes and descenders, tightly set; the tile starts
    // inside the image, away from its origin.
    std::vector<TextBlock> blocks = {
        TextBlock{.x = 40, .y = 30, .font_px = 15, .lines = numbered("Übergabe der Schlüssel, Akte", 14)},
        TextBlock{.x = 40, .y = 520, .font_px = 40, .lines = {"Illinois lll Hill", "Quarterly ledger"}},
        TextBlock{.x = 40, .y = 680, .font_px = 12, .lines = numbered("gypsy jQuery page", 10)},
    };
    const RgbaImage image = draw(900, 960, blocks);
    const OcrTile tile{.x = 10, .y = 20, .width = 880, .height = 930};
    const std::vector<OcrTile> pieces = split_at_text_free_bands(view(image), tile, 8);
    EXPECT_GE(pieces.size(), 6u);
    EXPECT_LE(pieces.size(), 16u);
    expect_cover(pieces, tile);
    expect_no_line_cut(image, pieces);
    // Top to bottom, so the lines come back in reading order.
    for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_GT(pieces[i].y, pieces[i - 1].y);
}

TEST(TesseractPieces, WordSpacesAreNeverColumnGutters) {
    // The same words on every line: the spaces between them are text-free from the top of the tile
    // to its bottom, but they are spaces, not gutters.
    std::vector<std::string> lines(16, "Alpha Beta  Gamma   Delta");
    const RgbaImage image = draw(700, 600, {TextBlock{.x = 30, .y = 20, .font_px = 20, .lines = lines}});
    const OcrTile tile{.x = 0, .y = 0, .width = 700, .height = 600};
    const std::vector<OcrTile> pieces = split_at_text_free_bands(view(image), tile, 12);
    EXPECT_GT(pieces.size(), 1u);
    for (const OcrTile& p : pieces) EXPECT_EQ(p.width, tile.width);
    expect_cover(pieces, tile);
    expect_no_line_cut(image, pieces);
}

TEST(TesseractPieces, WordsOfLargeTypeAmongSmallTypeStayInOnePiece) {
    // Much small type (a browser's tool bar and side panel) beside a large heading and sentence:
    // the spaces between the large words are wider than a gutter of the small type.
    const RgbaImage image = draw(
        1400, 700,
        {TextBlock{.x = 20, .y = 10, .font_px = 12, .lines = numbered("Lesezeichen", 24)},
         TextBlock{.x = 260, .y = 40, .font_px = 48, .lines = {"Quarterly ledger"}},
         TextBlock{.x = 260, .y = 140, .font_px = 40, .lines = {"Invoice seventeen was paid in cash."}}});
    const OcrTile tile{.x = 0, .y = 0, .width = 1400, .height = 700};
    const std::vector<OcrTile> pieces = split_at_text_free_bands(view(image), tile, 16);
    expect_cover(pieces, tile);
    expect_no_line_cut(image, pieces);
    // Each large line's ink lies in one piece only.
    for (const Band& line : text_bands(image, 250, 1400)) {
        int holding = 0;
        for (const OcrTile& p : pieces) {
            if (p.y >= line.bottom || p.y + p.height <= line.top) continue;
            bool any = false;
            for (std::uint32_t y = std::max(line.top, p.y); y < std::min(line.bottom, p.y + p.height) && !any;
                 ++y) {
                for (std::uint32_t x = std::max(p.x, 250u); x < p.x + p.width && !any; ++x)
                    any = dark(image, x, y);
            }
            holding += any ? 1 : 0;
        }
        EXPECT_EQ(holding, 1) << "the line at rows " << line.top << "-" << line.bottom;
    }
}

TEST(TesseractPieces, ColumnsSideBySideEndUpInPiecesOfTheirOwn) {
    // A title across the whole width above a side bar and two columns whose rows lie at the same
    // heights, and a rule and panel edges drawn as a screen has them.
    const std::vector<std::string> left = numbered("Posteingang", 20);
    const std::vector<std::string> middle = numbered("Die Straße wurde gesperrt, Abschnitt", 20);
    const std::vector<std::string> right = numbered("The invoice was paid after its due date", 20);
    RgbaImage image =
        draw(1500, 800,
             {TextBlock{.x = 20,
                        .y = 10,
                        .font_px = 18,
                        .lines = {"Beweismittel – Posteingang – Mail Client and more words across"}},
              TextBlock{.x = 20, .y = 70, .font_px = 14, .lines = left},
              TextBlock{.x = 260, .y = 70, .font_px = 14, .lines = middle},
              TextBlock{.x = 860, .y = 70, .font_px = 14, .lines = right}});
    ASSERT_GT(image.width, 0u);
    fill(image, 0, 55, 1500, 1, 175);   // a rule under the title (lighter than the text)
    fill(image, 230, 56, 1, 744, 180);  // the side bar's edge
    fill(image, 231, 56, 2, 744, 235);  // and its faint shadow
    const OcrTile tile{.x = 0, .y = 0, .width = 1500, .height = 800};
    const std::vector<OcrTile> pieces = split_at_text_free_bands(view(image), tile, 8);
    expect_cover(pieces, tile);
    expect_no_line_cut(image, pieces);

    // Every piece below the title holds text of one column only.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> columns = {{20, 200}, {260, 820}, {860, 1480}};
    std::size_t below_title = 0;
    for (const OcrTile& p : pieces) {
        if (p.y < 60) continue;
        ++below_title;
        int holding = 0;
        for (const auto& [from, to] : columns) {
            const std::uint32_t x0 = std::max(from, p.x);
            const std::uint32_t x1 = std::min(to, p.x + p.width);
            bool any = false;
            for (std::uint32_t y = p.y; y < p.y + p.height && !any && x0 < x1; ++y) {
                for (std::uint32_t x = x0; x < x1 && !any; ++x) any = dark(image, x, y);
            }
            holding += any ? 1 : 0;
        }
        EXPECT_LE(holding, 1) << "the piece at " << p.x << "," << p.y << " " << p.width << "x" << p.height;
    }
    EXPECT_GE(below_title, 3u);
}

}  // namespace
}  // namespace tavelmorn::linux_backend
