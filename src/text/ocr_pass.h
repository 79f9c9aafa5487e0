#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ocr_engine.h"
#include "text/ocr_line.h"
#include "text/source_text.h"

namespace tavelmorn {

// The languages recognised, in this order; the user's own languages are not used.
inline constexpr std::array<std::string_view, 2> k_ocr_languages{"de-DE", "en-US"};

inline constexpr std::string_view k_language_missing_prefix = "language_missing:";

// One engine that could be made, with the tag of its language.
struct LanguageEngine {
    std::string tag;
    std::unique_ptr<OcrEngine> engine;
};

using EngineList = std::vector<LanguageEngine>;

// Recognises the text of a PNG with one engine per language of the table. Never fails: a missing
// language is named in the reason and recognition goes on with the others; any other failure gives
// the reason "failed" with an empty text. Does not look at any deadline.
OcrResult ocr_png(OcrBackend& backend, std::span<const std::uint8_t> png);

// Square tiles of side max_dimension (1 when 0), row by row and left to right; the last column and
// row narrower. An image with no pixels gives no tiles.
std::vector<OcrTile> ocr_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

std::vector<std::vector<OcrLine>> empty_line_lists(std::size_t count);

std::vector<std::string> engine_language_tags(const EngineList& engines);

OcrInfo ocr_info(std::string_view engine_name, const EngineList& engines, std::string_view reason);

// A line's box from its word boxes, moved by the tile's origin into pixels of the whole image; none
// when the line has no word with a usable horizontal extent.
std::optional<OcrLine> line_from_words(const RecognizedLine& line, const OcrTile& tile);

// The result of a pass that produced nothing: empty text and languages, with this reason.
OcrResult ocr_failure_result(std::string_view engine_name, std::string_view reason);

}  // namespace tavelmorn
