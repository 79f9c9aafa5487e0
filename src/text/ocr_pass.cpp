#include "text/ocr_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "image/png.h"
#include "text/ocr_layout.h"

namespace tavelmorn {

namespace {

struct Engines {
    EngineList list;
    std::vector<std::string_view> missing;
};

std::string missing_reason(const std::vector<std::string_view>& missing) {
    if (missing.empty()) return {};
    std::string reason(k_language_missing_prefix);
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) reason.push_back(',');
        reason.append(missing[i]);
    }
    return reason;
}

// The engines of the language table; none when asking the platform which languages it has failed.
std::optional<Engines> make_engines(OcrBackend& backend) {
    Engines engines;
    for (const std::string_view tag : k_ocr_languages) {
        const std::expected<bool, OcrError> supported = backend.is_language_supported(tag);
        if (!supported) return std::nullopt;
        if (!*supported) {
            engines.missing.push_back(tag);
            continue;
        }
        std::expected<std::unique_ptr<OcrEngine>, OcrError> engine = backend.create_engine(tag);
        if (engine && *engine) {
            engines.list.push_back(LanguageEngine{std::string(tag), std::move(*engine)});
        } else {
            engines.missing.push_back(tag);
        }
    }
    return engines;
}

// One engine's lines over all tiles, in tile order; none when recognition failed.
std::optional<std::vector<OcrLine>> recognize_with(OcrEngine& engine, const OcrImage& image,
                                                   const std::vector<OcrTile>& tiles) {
    std::expected<std::vector<TileLines>, OcrError> recognized = engine.recognize(image, tiles);
    // An answer that does not give one list per tile cannot be placed on the image.
    if (!recognized || recognized->size() != tiles.size()) return std::nullopt;
    std::vector<OcrLine> lines;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        for (const RecognizedLine& line : (*recognized)[t]) {
            if (std::optional<OcrLine> placed = line_from_words(line, tiles[t]))
                lines.push_back(std::move(*placed));
        }
    }
    return lines;
}

// Every engine recognises every tile; the engines run side by side, each on a thread of its own,
// because recognition is the slow step of every capture. The lists keep engine order.
std::optional<std::vector<std::vector<OcrLine>>> recognize_all(EngineList& engines, const OcrImage& image,
                                                               const std::vector<OcrTile>& tiles) {
    std::vector<std::optional<std::vector<OcrLine>>> results(engines.size());
    std::vector<std::thread> helpers;
    for (std::size_t j = 1; j < engines.size(); ++j) {
        try {
            helpers.emplace_back([&, j] { results[j] = recognize_with(*engines[j].engine, image, tiles); });
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "fatal: an OCR thread could not be started: %s\n", error.what());
            std::abort();
        }
    }
    if (!engines.empty()) results[0] = recognize_with(*engines[0].engine, image, tiles);
    for (std::thread& helper : helpers) helper.join();

    std::vector<std::vector<OcrLine>> lists = empty_line_lists(engines.size());
    for (std::size_t j = 0; j < engines.size(); ++j) {
        if (!results[j]) return std::nullopt;
        lists[j] = std::move(*results[j]);
    }
    return lists;
}

}  // namespace

std::vector<OcrTile> ocr_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
    const std::uint64_t step = max_dimension == 0 ? 1 : max_dimension;
    std::vector<OcrTile> tiles;
    // 64-bit positions: a step near the u32 limit must not wrap around and repeat the first tile.
    for (std::uint64_t y = 0; y < height; y += step) {
        for (std::uint64_t x = 0; x < width; x += step) {
            tiles.push_back(OcrTile{
                .x = static_cast<std::uint32_t>(x),
                .y = static_cast<std::uint32_t>(y),
                .width = static_cast<std::uint32_t>(std::min<std::uint64_t>(step, width - x)),
                .height = static_cast<std::uint32_t>(std::min<std::uint64_t>(step, height - y)),
            });
        }
    }
    return tiles;
}

std::vector<std::vector<OcrLine>> empty_line_lists(std::size_t count) {
    return std::vector<std::vector<OcrLine>>(count);
}

std::vector<std::string> engine_language_tags(const EngineList& engines) {
    std::vector<std::string> tags;
    tags.reserve(engines.size());
    for (const LanguageEngine& engine : engines) tags.push_back(engine.tag);
    return tags;
}

OcrInfo ocr_info(std::string_view engine_name, const EngineList& engines, std::string_view reason) {
    return OcrInfo{.engine = std::string(engine_name),
                   .languages = engine_language_tags(engines),
                   .reason = std::string(reason)};
}

OcrResult ocr_failure_result(std::string_view engine_name, std::string_view reason) {
    return OcrResult{
        .text = {}, .engine = std::string(engine_name), .languages = {}, .reason = std::string(reason)};
}

std::optional<OcrLine> line_from_words(const RecognizedLine& line, const OcrTile& tile) {
    double min_x = std::numeric_limits<double>::max();
    double min_y = std::numeric_limits<double>::max();
    double max_x = -std::numeric_limits<double>::max();
    double max_y = -std::numeric_limits<double>::max();
    for (const OcrWordBox& word : line.words) {
        // The right and bottom edges are summed in single precision, as the platforms report boxes.
        const float right = word.x + word.width;
        const float bottom = word.y + word.height;
        // Written as plain comparisons so that a NaN edge leaves the running value as it is.
        if (static_cast<double>(word.x) < min_x) min_x = word.x;
        if (static_cast<double>(word.y) < min_y) min_y = word.y;
        if (static_cast<double>(right) > max_x) max_x = right;
        if (static_cast<double>(bottom) > max_y) max_y = bottom;
    }
    if (max_x < min_x) return std::nullopt;
    return OcrLine{.x = static_cast<double>(tile.x) + min_x,
                   .y = static_cast<double>(tile.y) + min_y,
                   .width = max_x - min_x,
                   .height = max_y - min_y,
                   .text = lossy_utf8(line.text)};
}

OcrResult ocr_png(OcrBackend& backend, std::span<const std::uint8_t> png) {
    const std::string engine_name = backend.engine_name();
    std::optional<Engines> engines = make_engines(backend);
    if (!engines) return ocr_failure_result(engine_name, "failed");
    const std::string reason = missing_reason(engines->missing);
    // Without any engine there is nothing to recognise, so the image is not even decoded.
    if (engines->list.empty()) return ocr_failure_result(engine_name, reason);

    const std::expected<RgbaImage, PngError> decoded = decode_png_rgba8(png);
    if (!decoded) return ocr_failure_result(engine_name, "failed");
    const std::expected<std::uint32_t, OcrError> max_dimension = backend.max_image_dimension();
    if (!max_dimension) return ocr_failure_result(engine_name, "failed");

    const OcrImage image{.width = decoded->width, .height = decoded->height, .rgba = decoded->pixels};
    const std::vector<OcrTile> tiles = ocr_tiles(image.width, image.height, *max_dimension);
    std::optional<std::vector<std::vector<OcrLine>>> lists = recognize_all(engines->list, image, tiles);
    if (!lists) return ocr_failure_result(engine_name, "failed");

    std::string text = lines_to_text(merge_language_lines(std::move(*lists)));
    OcrInfo info = ocr_info(engine_name, engines->list, reason);
    return OcrResult{.text = std::move(text),
                     .engine = std::move(info.engine),
                     .languages = std::move(info.languages),
                     .reason = std::move(info.reason)};
}

}  // namespace tavelmorn
