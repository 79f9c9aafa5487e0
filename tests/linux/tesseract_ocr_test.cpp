// The Tesseract backend for real: the committed fixture through the program's OCR pass, languages
// that are missing or broken, instances that cannot be made, and the parallel tile recognition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "desktop_session.h"
#include "image/png.h"
#include "platform/linux/linux_ocr.h"
#include "platform/linux/tesseract_pieces.h"
#include "support/test_support.h"
#include "text/ocr_pass.h"
#include "text_image.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// A final newline adds no empty entry, but a blank line between two others does, so comparisons
// notice it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Must match the text and order drawn by render_ocr_fixture.cpp; a change there needs the PNG
// drawn again and this list edited with it.
const std::vector<std::string> k_fixture_lines = {
    "Größe und Maß der Straße",
    "Übergabe der Schlüssel für das Büro",
    "Öffnungszeiten: täglich außer sonntags",
    "The quick brown fox jumps over the lazy dog",
    "Evidence captured on Monday morning",
};

std::vector<std::uint8_t> fixture_png() {
    return bytes_of(tavelmorn::testing::read_file(tavelmorn::testing::linux_fixture("ocr_de_en.png")));
}

// A tessdata folder holding only the named languages, linked to the installed files.
void link_language(const TempDir& dir, const std::string& language) {
    // A link avoids copying the model. It is created even when its target does not exist, so a
    // language that is not installed shows up only later, when the backend cannot load it.
    std::filesystem::create_symlink(default_tessdata_folder() / (language + ".traineddata"),
                                    dir / (language + ".traineddata"));
}

// Comparing the whole list, not single phrases, is what catches a line that is doubled, lost or
// out of order when the results of two languages are merged.
TEST(TesseractOcrPass, ReadsTheGermanAndEnglishFixtureWithBothLanguages) {
    LinuxOcrBackend backend;
    const OcrResult result = ocr_png(backend, fixture_png());
    EXPECT_EQ(result.engine, "tesseract");
    EXPECT_THAT(result.languages, ElementsAre("de-DE", "en-US"));
    EXPECT_EQ(result.reason, "");
    // Every line once (the English engine's copies of the same lines are merged away), top to bottom,
    // umlauts and ß included.
    EXPECT_EQ(lines_of(result.text), k_fixture_lines) << result.text;
}

// Runs the same pass over tessdata folders with different contents. The pass must go on with
// whatever languages load, list only those, and name the rest after a single "language_missing:"
// prefix, separated by commas.
TEST(TesseractOcrPass, MissingAndBrokenLanguagesAreNamedAndTheOthersStillRead) {
    struct Case {
        const char* name;
        std::vector<std::string> linked;
        bool broken_german;
        std::vector<std::string> languages;
        std::string reason;
        // Whether the English sentence is expected in the text. It holds for German data alone
        // too, since the sentence uses only plain Latin letters. Only this one line is checked,
        // because a single language may misread lines of the other.
        bool english_text;
    };
    const std::vector<Case> cases = {
        {"only English installed", {"eng"}, false, {"en-US"}, "language_missing:de-DE", true},
        {"only German installed", {"deu"}, false, {"de-DE"}, "language_missing:en-US", true},
        {"nothing installed", {}, false, {}, "language_missing:de-DE,en-US", false},
        {"German data unreadable", {"eng"}, true, {"en-US"}, "language_missing:de-DE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's links out of the next. It is declared before
        // the backend, so it also outlives it.
        TempDir tessdata;
        for (const std::string& language : c.linked) link_language(tessdata, language);
        // The file exists but cannot be loaded, which has to be reported like an absent one. No
        // case both links "deu" and breaks it: writing through the link could reach the installed
        // model.
        if (c.broken_german) tavelmorn::testing::write_file(tessdata / "deu.traineddata", "not a model");
        LinuxOcrBackend backend(tessdata.path());
        const OcrResult result = ocr_png(backend, fixture_png());
        EXPECT_EQ(result.engine, "tesseract");
        EXPECT_EQ(result.languages, c.languages);
        EXPECT_EQ(result.reason, c.reason);
        if (c.english_text) {
            EXPECT_THAT(result.text, HasSubstr("The quick brown fox jumps over the lazy dog"));
        } else {
            EXPECT_EQ(result.text, "");
        }
    }
}

// Makes real instances, but only as many of each language as allowed (unlisted languages: any
// number); every further one is refused, as Tesseract refuses one when memory runs out.
class RationedInstances {
  public:
    explicit RationedInstances(std::map<std::string, std::size_t> allowed)
        : m_state(std::make_shared<State>()) {
        m_state->allowed = std::move(allowed);
    }

    TesseractEnginePool::MakeInstance maker() const {
        return [state = m_state](const std::filesystem::path& tessdata,
                                 const std::string& language) -> std::expected<TesseractApi, std::string> {
            {
                std::lock_guard lock(state->mutex);
                const std::size_t attempt = ++state->attempts[language];
                const auto it = state->allowed.find(language);
                if (it != state->allowed.end() && attempt > it->second)
                    return std::unexpected("no memory for " + language + " instance " +
                                           std::to_string(attempt));
            }
            return TesseractApi::create(tessdata, language);
        };
    }

    // From now on, `count` instances of the language in all (attempts so far included).
    void allow(const std::string& language, std::size_t count) {
        std::lock_guard lock(m_state->mutex);
        m_state->allowed[language] = count;
    }

    std::size_t attempts(const std::string& language) const {
        std::lock_guard lock(m_state->mutex);
        return m_state->attempts[language];
    }

  private:
    struct State {
        std::mutex mutex;
        std::map<std::string, std::size_t> allowed;
        std::map<std::string, std::size_t> attempts;
    };
    std::shared_ptr<State> m_state;
};

using Leased = std::optional<std::expected<TesseractEnginePool::Lease, std::string>>;

TEST(TesseractEnginePool, AThreadThatCannotMakeAnotherInstanceWaitsForTheOneThereIs) {
    RationedInstances rationed({{"eng", 1}});
    const auto pool = TesseractEnginePool::create(default_tessdata_folder(), "eng", 4, rationed.maker());
    Leased first(pool->acquire());
    ASSERT_TRUE(first->has_value()) << first->error();

    Leased second;
    std::thread waiter([&] { second.emplace(pool->acquire()); });
    // The second instance was asked for and refused; the thread must now wait for the first.
    EXPECT_TRUE(tavelmorn::testing::wait_until([&] { return rationed.attempts("eng") == 2; },
                                               std::chrono::seconds(30)));
    first.reset();
    waiter.join();
    ASSERT_TRUE(second->has_value()) << second->error();
    EXPECT_EQ(pool->created_count(), 1u);
    second.reset();
    EXPECT_EQ(pool->idle_count(), 1u);
}

TEST(TesseractEnginePool, AfterATrimThePoolGrowsAgainWhereAnInstanceWasRefusedBefore) {
    RationedInstances rationed({{"eng", 1}});
    const auto pool = TesseractEnginePool::create(default_tessdata_folder(), "eng", 2, rationed.maker());
    Leased first(pool->acquire());
    ASSERT_TRUE(first->has_value()) << first->error();
    std::thread refused([&] { Leased lease(pool->acquire()); });
    EXPECT_TRUE(tavelmorn::testing::wait_until([&] { return rationed.attempts("eng") == 2; },
                                               std::chrono::seconds(30)));
    first.reset();
    refused.join();

    // Memory is back and the pool has ended its surplus: a second instance is made again instead of
    // waiting for the first to come back.
    rationed.allow("eng", 3);
    pool->trim(1);
    first.emplace(pool->acquire());
    ASSERT_TRUE(first->has_value()) << first->error();
    Leased second;
    std::atomic<bool> answered{false};
    std::thread grower([&] {
        second.emplace(pool->acquire());
        answered = true;
    });
    EXPECT_TRUE(tavelmorn::testing::wait_until([&] { return answered.load(); }, std::chrono::seconds(30)));
    first.reset();
    grower.join();
    ASSERT_TRUE(second->has_value()) << second->error();
    EXPECT_EQ(pool->created_count(), 2u);
}

TEST(TesseractEnginePool, WithNoInstanceAtAllARefusalFailsEveryThreadThatAsks) {
    RationedInstances rationed({{"eng", 0}});
    const auto pool = TesseractEnginePool::create(default_tessdata_folder(), "eng", 1, rationed.maker());
    std::vector<Leased> leases(3);
    std::vector<std::thread> threads;
    for (Leased& lease : leases) threads.emplace_back([&] { lease.emplace(pool->acquire()); });
    for (std::thread& t : threads) t.join();
    for (const Leased& lease : leases) {
        ASSERT_FALSE(lease->has_value());
        EXPECT_THAT(lease->error(), HasSubstr("no memory for eng instance"));
    }
    EXPECT_EQ(pool->created_count(), 0u);
}

TEST(TesseractOcrPass, InstancesThatCannotBeMadeCostTimeButNoText) {
    // Up to four instances per language would recognise the fixture's pieces side by side.
    const TesseractTuning tuning{.parallelism = 8, .instances_per_language = 4};
    LinuxOcrBackend unrationed(default_tessdata_folder(), tuning);
    const OcrResult normal = ocr_png(unrationed, fixture_png());
    ASSERT_EQ(lines_of(normal.text), k_fixture_lines);
    struct Case {
        const char* name;
        std::map<std::string, std::size_t> allowed;
        std::vector<std::string> languages;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"one instance per language", {{"deu", 1}, {"eng", 1}}, {"de-DE", "en-US"}, ""},
        {"two German instances, one English", {{"deu", 2}, {"eng", 1}}, {"de-DE", "en-US"}, ""},
        // No instance at all: the language is missing, as when its data is broken.
        {"no German instance", {{"deu", 0}}, {"en-US"}, "language_missing:de-DE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RationedInstances rationed(c.allowed);
        LinuxOcrBackend backend(default_tessdata_folder(), tuning, rationed.maker());
        const OcrResult result = ocr_png(backend, fixture_png());
        EXPECT_EQ(result.languages, c.languages);
        EXPECT_EQ(result.reason, c.reason);
        if (c.reason.empty()) {
            EXPECT_EQ(result.text, normal.text);
        } else {
            EXPECT_THAT(result.text, HasSubstr("The quick brown fox jumps over the lazy dog"));
        }
        for (const auto& [language, allowed] : c.allowed) {
            const std::string tag = language == "deu" ? "de-DE" : "en-US";
            EXPECT_LE(backend.created_instances(tag), allowed) << language;
        }
    }
}

TEST(TesseractOcrPass, AnUndecodablePngFailsThePass) {
    LinuxOcrBackend backend;
    // The eight bytes of the PNG signature are intact and what follows is no chunk, so the input
    // passes for a PNG at first sight and fails in decoding. The pass then names no languages,
    // unlike a pass that ran and merely found none of them installed.
    const OcrResult result = ocr_png(backend, bytes_of("\x89PNG\r\n\x1a\nbroken"));
    EXPECT_EQ(result.reason, "failed");
    EXPECT_TRUE(result.languages.empty());
    EXPECT_EQ(result.text, "");
}

TEST(TesseractBackend, AnswersLanguagesByTheirTraineddataAndTheTileSide) {
    LinuxOcrBackend backend;
    EXPECT_EQ(backend.engine_name(), "tesseract");
    EXPECT_EQ(backend.is_language_supported("de-DE"), true);
    EXPECT_EQ(backend.is_language_supported("en-US"), true);
    EXPECT_EQ(backend.is_language_supported("fr-FR"), false);
    // "deu" is the stem of the traineddata file, not a language tag, and must not be accepted as
    // one even though the file is there.
    EXPECT_EQ(backend.is_language_supported("deu"), false);
    EXPECT_FALSE(backend.create_engine("fr-FR").has_value());
    EXPECT_EQ(backend.max_image_dimension(), k_tesseract_max_side);
}

// Gives each test one decoded image of 1600 × 200 and four tiles of 400 px that cover it without
// overlap. The words start at x 60, 460, 860 and 1260, so each lies 60 px into its own tile and
// none crosses a border.
class TesseractEngineTiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Four words side by side, 400 px apart: one per tile of side 400.
        using tavelmorn::testing::TextBlock;
        const std::vector<std::string> words = {"Alpha", "Bravo", "Charlie", "Delta"};
        std::vector<TextBlock> blocks;
        for (std::size_t i = 0; i < words.size(); ++i) {
            blocks.push_back(
                TextBlock{.x = static_cast<int>(60 + 400 * i), .y = 60, .font_px = 30, .lines = {words[i]}});
        }
        auto decoded = decode_png_rgba8(tavelmorn::testing::render_text_png(1600, 200, blocks));
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use the image
        // without checking it again.
        ASSERT_TRUE(decoded.has_value());
        m_decoded = std::move(*decoded);
        // The image only views the pixels held by m_decoded, so it is set after the move and must
        // not be used once m_decoded changes.
        m_image = OcrImage{.width = m_decoded.width, .height = m_decoded.height, .rgba = m_decoded.pixels};
        for (std::uint32_t x = 0; x < 1600; x += 400)
            m_tiles.push_back(OcrTile{.x = x, .y = 0, .width = 400, .height = 200});
    }

    RgbaImage m_decoded;
    OcrImage m_image;
    std::vector<OcrTile> m_tiles;
};

// Four threads may finish in any order, so results have to be put back by tile index. Asking for
// the tiles in reverse separates that from an answer sorted by position.
TEST_F(TesseractEngineTiles, ParallelTilesComeBackInTileOrderWithTileRelativeBoxes) {
    LinuxOcrBackend backend(default_tessdata_folder(),
                            TesseractTuning{.parallelism = 4, .instances_per_language = 4});
    auto engine = backend.create_engine("en-US");
    ASSERT_TRUE(engine.has_value() && *engine);
    // Reversed tile order: the answer follows the order asked for, not the image's.
    std::vector<OcrTile> tiles(m_tiles.rbegin(), m_tiles.rend());
    auto result = (*engine)->recognize(m_image, tiles);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(result->size(), 4u);
    const std::vector<std::string> expected = {"Delta", "Charlie", "Bravo", "Alpha"};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_EQ((*result)[i].size(), 1u) << "tile " << i;
        const RecognizedLine& line = (*result)[i][0];
        EXPECT_EQ(line.text, expected[i]);
        // The boxes are relative to the tile: "Delta" is drawn at x 1260 and its tile starts at
        // 1200, so 60 is expected here, as for every other word.
        ASSERT_EQ(line.words.size(), 1u);
        // Drawn 60 px into its tile, about 30 px high.
        EXPECT_NEAR(line.words[0].x, 60, 8);
        // The box encloses the ink, which starts a little below the top of the line at y 60; hence
        // 66, and a height of 22 for 30 px type. The tolerances leave room for differences in font
        // rendering.
        EXPECT_NEAR(line.words[0].y, 66, 12);
        EXPECT_GT(line.words[0].width, 40);
        EXPECT_NEAR(line.words[0].height, 22, 10);
    }
    // The instances stay initialised for the next capture, at most one per thread.
    const std::size_t made = backend.created_instances("en-US");
    EXPECT_GE(made, 1u);
    EXPECT_LE(made, 4u);
    // Idle equal to created means that each instance went back to the pool when the call ended;
    // one lost or still held would make the numbers differ.
    EXPECT_EQ(backend.idle_instances("en-US"), made);
    // A second call reuses them: the pool never holds more than the call's threads.
    ASSERT_TRUE((*engine)->recognize(m_image, m_tiles).has_value());
    EXPECT_LE(backend.created_instances("en-US"), 4u);
    EXPECT_EQ(backend.idle_instances("en-US"), backend.created_instances("en-US"));
}

TEST_F(TesseractEngineTiles, AnEngineSurvivesItsBackendAndBadInputFailsTheCall) {
    // Declared outside the block so that it outlives the backend, which is destroyed at the
    // closing brace. Every call below therefore runs on an engine whose backend is gone.
    std::unique_ptr<OcrEngine> engine;
    {
        LinuxOcrBackend backend(default_tessdata_folder(),
                                TesseractTuning{.parallelism = 2, .instances_per_language = 2});
        auto made = backend.create_engine("de-DE");
        ASSERT_TRUE(made.has_value() && *made);
        engine = std::move(*made);
    }
    // No tiles must give a successful, empty answer. The fallback holds one element, so a failed
    // call yields size 1 and cannot pass for the empty one.
    EXPECT_EQ(engine->recognize(m_image, {}).value_or(std::vector<TileLines>{TileLines{}}).size(), 0u);

    // Starts inside the image but ends at column 1900 of 1600, so the range check must look at the
    // far edge, not only at the origin.
    const OcrTile outside{.x = 1500, .y = 0, .width = 400, .height = 200};
    EXPECT_FALSE(engine->recognize(m_image, std::span(&outside, 1)).has_value());
    OcrImage short_image = m_image;
    // Width and height still claim the full image while the view holds only half the bytes. Just
    // the copied view is shortened; m_image stays whole for the checks below.
    short_image.rgba = short_image.rgba.first(short_image.rgba.size() / 2);
    EXPECT_FALSE(engine->recognize(short_image, m_tiles).has_value());

    // A blank tile has no lines; the call still answers one list per tile.
    const OcrTile blank{.x = 0, .y = 150, .width = 1600, .height = 50};
    auto lines = engine->recognize(m_image, std::span(&blank, 1));
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_TRUE((*lines)[0].empty());
}

TEST_F(TesseractEngineTiles, ALanguageReadsWithTheInstancesItHasAndFailsOnlyWithoutAny) {
    RationedInstances rationed({{"eng", 1}});
    // No warm set: every call's instances end as it returns.
    LinuxOcrBackend backend(default_tessdata_folder(),
                            TesseractTuning{.parallelism = 4,
                                            .instances_per_language = 4,
                                            .warm_instances = 0,
                                            .release_after = std::chrono::milliseconds(0)},
                            rationed.maker());
    auto engine = backend.create_engine("en-US");
    ASSERT_TRUE(engine.has_value() && *engine);
    // Four tiles for four threads, three of which find no instance and cannot make one: the one
    // instance reads every tile.
    auto result = (*engine)->recognize(m_image, m_tiles);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    std::vector<std::string> texts;
    for (const TileLines& tile : *result) {
        for (const RecognizedLine& line : tile) texts.push_back(line.text);
    }
    EXPECT_THAT(texts, ElementsAre("Alpha", "Bravo", "Charlie", "Delta"));
    EXPECT_EQ(backend.created_instances("en-US"), 1u);

    // That instance has ended, and no other can be made.
    ASSERT_EQ(backend.idle_instances("en-US"), 0u);
    auto without = (*engine)->recognize(m_image, m_tiles);
    ASSERT_FALSE(without.has_value());
    EXPECT_THAT(without.error().message, HasSubstr("no memory for eng instance"));
}

TEST_F(TesseractEngineTiles, SliversAtTheImageEdgeGiveNoLinesInsteadOfFailing) {
    // An image one pixel wider or higher than the tile side leaves a tile of one pixel, which
    // Tesseract cannot take; it holds no text, so it must not fail the pass.
    LinuxOcrBackend backend;
    auto engine = backend.create_engine("en-US");
    ASSERT_TRUE(engine.has_value() && *engine);
    // All four lie inside the image, so they are valid input, unlike a tile that reaches past the
    // edge. The last one sits away from the edges, next to the first word: the size decides, not
    // the position.
    const std::vector<OcrTile> slivers = {
        {.x = 1599, .y = 0, .width = 1, .height = 200},
        {.x = 0, .y = 199, .width = 1600, .height = 1},
        {.x = 1598, .y = 198, .width = 2, .height = 2},
        {.x = 60, .y = 60, .width = 3, .height = 3},
    };
    auto result = (*engine)->recognize(m_image, slivers);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(result->size(), slivers.size());
    for (const TileLines& lines : *result) EXPECT_TRUE(lines.empty());
}

// Three passes share a backend allowed two instances per language, so they have to compete for
// them. Each must still return the full text, with nothing mixed in from or lost to another pass.
TEST(TesseractOcrPass, ConcurrentPassesOnOneBackendEachReadTheWholeFixture) {
    LinuxOcrBackend backend(default_tessdata_folder(),
                            TesseractTuning{.parallelism = 2, .instances_per_language = 2});
    const std::vector<std::uint8_t> png = fixture_png();
    // Sized before the threads start and not resized afterwards, so the reference each thread
    // holds stays valid. Each writes only its own element, and nothing is read until all have been
    // joined.
    std::vector<OcrResult> results(3);
    std::vector<std::thread> threads;
    for (OcrResult& result : results) threads.emplace_back([&] { result = ocr_png(backend, png); });
    for (std::thread& t : threads) t.join();
    for (const OcrResult& result : results) {
        EXPECT_EQ(result.reason, "");
        EXPECT_EQ(lines_of(result.text), k_fixture_lines);
    }
}

// Rows of the image that hold a dark pixel, as [top, bottom) bands: where the drawn lines are.
std::vector<std::pair<std::uint32_t, std::uint32_t>> dark_bands(const RgbaImage& image) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
    bool in = false;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        bool any = false;
        for (std::uint32_t x = 0; x < image.width && !any; ++x) {
            const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            // Text is drawn at about 26 of 255, so 160 takes in the strokes and leaves out the
            // faintest smoothed edges. Taking the smallest channel makes a pixel count as dark
            // when any one colour is.
            any = std::min({p[0], p[1], p[2]}) < 160;
        }
        // A band opens at the first dark row after a light one and grows with each further dark
        // row. Dark rows 10, 11 and 12 give [10, 13).
        if (any && !in) bands.emplace_back(y, y + 1);
        if (any) bands.back().second = y + 1;
        in = any;
    }
    return bands;
}

TEST(TesseractSplitRecognition, LinesNextToTheCutsComeBackWholeInTileCoordinatesAndOrder) {
    // Tightly set lines, so that every cut between pieces runs close to a line, recognised in a
    // tile that starts away from the image's origin.
    std::vector<std::string> texts;
    // Numbers 101 to 118 make each line unique, so a swapped or repeated line cannot go unnoticed.
    for (int i = 1; i <= 18; ++i) texts.push_back("Invoice " + std::to_string(100 + i) + " was paid in cash");
    using tavelmorn::testing::TextBlock;
    auto decoded = decode_png_rgba8(tavelmorn::testing::render_text_png(
        1000, 760, {TextBlock{.x = 70, .y = 40, .font_px = 20, .lines = texts}}));
    ASSERT_TRUE(decoded.has_value());
    const OcrImage image{.width = decoded->width, .height = decoded->height, .rgba = decoded->pixels};
    const OcrTile tile{.x = 30, .y = 20, .width = 940, .height = 720};
    const auto bands = dark_bands(*decoded);
    // One band per drawn line is needed, because the checks below use the same index for texts and
    // bands.
    ASSERT_EQ(bands.size(), texts.size());

    // The backend cuts this tile into pieces whose borders lie next to lines.
    const TesseractTuning tuning{.parallelism = 3, .instances_per_language = 3};
    // Repeats the split outside the backend to look at the cuts themselves: three instances with
    // two pieces each make six wanted. At least four must come back, or the recognition below
    // would test too few cuts.
    const std::vector<OcrTile> pieces =
        split_at_text_free_bands(image, tile, 2 * tuning.instances_per_language);
    ASSERT_GE(pieces.size(), 4u);
    // Starts at the second piece, since the first begins at the tile's top and not at a cut.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        std::uint32_t nearest = UINT32_MAX;
        for (const auto& [top, bottom] : bands) {
            // Distance from the cut to a line. For a band [100, 118), a cut at 95 is 5 rows above
            // it and a cut at 120 gives 3 below it. Cuts far from any line would leave the test
            // with nothing to prove.
            nearest = std::min(nearest, pieces[i].y < top ? top - pieces[i].y : pieces[i].y - bottom + 1);
        }
        EXPECT_LE(nearest, 8u) << "the cut at row " << pieces[i].y;
    }

    LinuxOcrBackend backend(default_tessdata_folder(), tuning);
    auto engine = backend.create_engine("en-US");
    ASSERT_TRUE(engine.has_value() && *engine);
    auto result = (*engine)->recognize(image, std::span(&tile, 1));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(result->size(), 1u);
    const TileLines& lines = (*result)[0];
    // The lambda runs only when the assertion fails and then lists the texts that were read.
    ASSERT_EQ(lines.size(), texts.size()) << ::testing::PrintToString([&] {
        std::vector<std::string> got;
        for (const RecognizedLine& line : lines) got.push_back(line.text);
        return got;
    }());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(lines[i].text, texts[i]);
        // Adds the tile's origin to the word boxes. A line drawn at x 70 lies at 40 within this
        // tile; leaving the offset out, or adding it twice, misses by 30 px, far beyond the
        // tolerance of 6.
        const std::optional<OcrLine> placed = line_from_words(lines[i], tile);
        ASSERT_TRUE(placed.has_value());
        // Placed on the image where the line was drawn: boxes are relative to the tile, not to the
        // piece the line was read in.
        EXPECT_NEAR(placed->x, 70, 6);
        EXPECT_NEAR(placed->y, bands[i].first, 4);
        EXPECT_NEAR(placed->y + placed->height, bands[i].second, 4);
    }
    EXPECT_LE(backend.created_instances("en-US"), tuning.instances_per_language);
}

// The lines in 18 px type one under the other on a 600 × 700 image, decoded.
std::expected<RgbaImage, PngError> lines_image(const std::vector<std::string>& texts) {
    using tavelmorn::testing::TextBlock;
    return decode_png_rgba8(tavelmorn::testing::render_text_png(
        600, 700, {TextBlock{.x = 30, .y = 20, .font_px = 18, .lines = texts}}));
}

// Sixteen numbered lines ("<lead> 7<tail>") on such an image, recognised as one tile.
struct SixteenLines {
    SixteenLines(const std::string& lead, const std::string& tail) {
        for (int i = 1; i <= 16; ++i) texts.push_back(lead + " " + std::to_string(i) + tail);
        auto made = lines_image(texts);
        EXPECT_TRUE(made.has_value());
        if (made) decoded = std::move(*made);
        image = OcrImage{.width = decoded.width, .height = decoded.height, .rgba = decoded.pixels};
        whole = OcrTile{.x = 0, .y = 0, .width = image.width, .height = image.height};
    }
    std::vector<std::string> texts;
    RgbaImage decoded;
    OcrImage image;
    OcrTile whole;
};

TEST(TesseractSplitRecognition, SurplusInstancesEndAfterTheCallAndTheWarmSetStays) {
    const SixteenLines lines("Line number", "");
    const auto& [texts, decoded, image, whole] = lines;
    ASSERT_FALSE(decoded.pixels.empty());
    LinuxOcrBackend backend(default_tessdata_folder(),
                            TesseractTuning{.parallelism = 4,
                                            .instances_per_language = 4,
                                            .warm_instances = 1,
                                            .release_after = std::chrono::milliseconds(0)});
    auto engine = backend.create_engine("en-US");
    ASSERT_TRUE(engine.has_value() && *engine);
    for (int call = 0; call < 2; ++call) {
        auto result = (*engine)->recognize(image, std::span(&whole, 1));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ((*result)[0].size(), texts.size());
        EXPECT_EQ(backend.idle_instances("en-US"), 1u);
    }
}

// A refused instance holds back the pass it was refused in, not the passes after it: the next
// capture, long before the surplus would be ended, may make instances again once memory is back.
// Which thread of a pass comes to make an instance depends on the scheduler, so each stage runs
// until it has been seen; without the growth after a pass the second stage never sees it.
TEST(TesseractSplitRecognition, APassAfterARefusalMakesInstancesAgain) {
    const SixteenLines lines("Account", " closed in March");
    const auto& [texts, decoded, image, whole] = lines;
    ASSERT_FALSE(decoded.pixels.empty());
    RationedInstances rationed({{"eng", 1}});
    LinuxOcrBackend backend(default_tessdata_folder(),
                            TesseractTuning{.parallelism = 4,
                                            .instances_per_language = 4,
                                            .warm_instances = 4,
                                            .release_after = std::chrono::hours(1)},
                            rationed.maker());
    auto engine = backend.create_engine("en-US");
    ASSERT_TRUE(engine.has_value() && *engine);
    const auto pass = [&] {
        auto result = (*engine)->recognize(image, std::span(&whole, 1));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ((*result)[0].size(), texts.size());
    };
    for (int run = 0; run < 10 && rationed.attempts("eng") < 2; ++run) pass();
    ASSERT_GE(rationed.attempts("eng"), 2u) << "no pass asked for a second instance";
    ASSERT_EQ(backend.created_instances("en-US"), 1u);

    rationed.allow("eng", 100);
    for (int run = 0; run < 10 && backend.created_instances("en-US") < 2; ++run) pass();
    EXPECT_GE(backend.created_instances("en-US"), 2u);
}

TEST(TesseractSplitRecognition, AfterAPauseTheInstancesBeyondTheWarmSetEnd) {
    const SixteenLines lines("Entry", " of the ledger");
    const auto& [texts, decoded, image, whole] = lines;
    ASSERT_FALSE(decoded.pixels.empty());
    LinuxOcrBackend backend(default_tessdata_folder(),
                            TesseractTuning{.parallelism = 3,
                                            .instances_per_language = 3,
                                            .warm_instances = 1,
                                            .release_after = std::chrono::milliseconds(300)});
    auto engine = backend.create_engine("en-US");
    ASSERT_TRUE(engine.has_value() && *engine);
    auto result = (*engine)->recognize(image, std::span(&whole, 1));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)[0].size(), texts.size());
    // However many instances the call made (one per thread that found none idle), all but the warm
    // one end once the pause has passed.
    EXPECT_TRUE(tavelmorn::testing::wait_until([&] { return backend.idle_instances("en-US") == 1; },
                                               std::chrono::seconds(30), std::chrono::milliseconds(20)))
        << backend.idle_instances("en-US") << " instances still idle";
    // The warm one is used again by the next call.
    const std::size_t made = backend.created_instances("en-US");
    ASSERT_TRUE((*engine)->recognize(image, std::span(&whole, 1)).has_value());
    EXPECT_LE(backend.created_instances("en-US"), made + 2);
}

TEST(TesseractLayout, ColumnsOnOneRowStaySeparateLines) {
    // The automatic layout keeps side-by-side panes apart; a single-block layout (the API's default)
    // runs each row of both columns into one line.
    using tavelmorn::testing::TextBlock;
    // Both columns share the same y and font size, so their rows line up exactly; that is the
    // layout in which rows are most easily joined.
    TextBlock left{.x = 30, .y = 30, .font_px = 20, .lines = {}};
    TextBlock right{.x = 700, .y = 30, .font_px = 20, .lines = {}};
    const std::vector<std::string> german = {"Eingang",    "Entwürfe", "Gesendet",
                                             "Papierkorb", "Archiv",   "Kontakte"};
    const std::vector<std::string> english = {"Invoice for March",         "Reminder about the contract",
                                              "Delivery confirmed",        "Meeting notes attached",
                                              "Your parcel is on its way", "Quarterly report"};
    left.lines = german;
    right.lines = english;
    auto decoded = decode_png_rgba8(tavelmorn::testing::render_text_png(1280, 260, {left, right}));
    ASSERT_TRUE(decoded.has_value());
    const OcrImage image{.width = decoded->width, .height = decoded->height, .rgba = decoded->pixels};
    const OcrTile whole{.x = 0, .y = 0, .width = image.width, .height = image.height};
    LinuxOcrBackend backend;
    auto engine = backend.create_engine("en-US");
    ASSERT_TRUE(engine.has_value() && *engine);
    auto tiles = (*engine)->recognize(image, std::span(&whole, 1));
    ASSERT_TRUE(tiles.has_value());
    std::vector<std::string> texts;
    for (const RecognizedLine& line : (*tiles)[0]) texts.push_back(line.text);
    for (const std::string& expected : english) EXPECT_THAT(texts, ::testing::Contains(expected));
    // The German words are only counted, because the English engine may misread their umlauts. Six
    // lines on each side make twelve; joined rows would give fewer.
    EXPECT_EQ(texts.size(), german.size() + english.size()) << ::testing::PrintToString(texts);
    // Whatever pieces the rows were recognised in, no line holds words of both columns.
    for (const RecognizedLine& line : (*tiles)[0]) {
        // The first word stands for the whole phrase, "Invoice" for "Invoice for March", so a
        // joined line is found even if later words were misread.
        const bool has_english = std::any_of(english.begin(), english.end(), [&](const std::string& e) {
            return line.text.find(e.substr(0, e.find(' '))) != std::string::npos;
        });
        // The left column starts at 30 and the right one at 700, so a line with English text whose
        // first word lies left of 600 has run across both. The tile starts at the origin, so its
        // coordinates are those of the image.
        EXPECT_FALSE(has_english && line.words.size() > 0 && line.words.front().x < 600) << line.text;
    }
}

}  // namespace
}  // namespace tavelmorn::linux_backend
