#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavelmorn {

// A decoded image handed to recognition: 8-bit RGBA, rows of width * 4 bytes without padding, top row
// first. The pixels are borrowed for the duration of one call.
struct OcrImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

// One square piece of the image (the last column and row narrower), in pixels of the decoded image.
struct OcrTile {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The box of one recognised word in pixels of its tile (origin at the tile's top-left corner). Boxes
// are single precision as the platforms report them and may hold NaN; the program handles that.
struct OcrWordBox {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// One line as the engine recognised it: its text in UTF-8 (invalid sequences replaced by U+FFFD)
// and its words' boxes in the engine's order. The line's box is made by the program.
struct RecognizedLine {
    std::string text;
    std::vector<OcrWordBox> words;
};

// The lines of one tile, in the order the engine gives them.
using TileLines = std::vector<RecognizedLine>;

// The error of a recognition call; its detail never reaches a record (the reading's reason is
// "failed").
struct OcrError {
    std::string message;
};

// A recognition engine for one language. One engine is used by one thread at a time; different
// engines may be used at the same time from different threads.
class OcrEngine {
  public:
    virtual ~OcrEngine() = default;

    // Recognises every tile of the image and gives one line list per tile, in the order of `tiles`.
    // The backend may recognise tiles in parallel, and may cut a tile further where that cuts no
    // line (between rows or columns without text) to recognise the pieces in parallel; word boxes
    // are still relative to the tile, and the order of the answer is still that of `tiles`. Any
    // failure fails the whole call.
    virtual std::expected<std::vector<TileLines>, OcrError> recognize(const OcrImage& image,
                                                                      std::span<const OcrTile> tiles) = 0;
};

// The platform's OCR facility (Windows.Media.Ocr there, Tesseract here): which languages it can
// recognise, one engine per language, and the largest tile side it takes. Thread-safe: OCR worker
// threads of different readings may call it at the same time.
class OcrBackend {
  public:
    virtual ~OcrBackend() = default;

    // The record's `ocr.engine`: "windows_media_ocr" there, "tesseract" here.
    virtual std::string engine_name() const = 0;
    // Whether the language with this BCP-47 tag ("de-DE", "en-US") can be recognised.
    virtual std::expected<bool, OcrError> is_language_supported(std::string_view tag) = 0;
    // An engine for a supported language; nullptr or an error when none can be made (the language then
    // counts as missing, not as a failure of the pass).
    virtual std::expected<std::unique_ptr<OcrEngine>, OcrError> create_engine(std::string_view tag) = 0;
    // The side of the square tiles the image is cut into: the engine's maximum image dimension.
    // A tile border cuts every line it crosses, so a backend answers its real limit and does any
    // cutting for speed itself, where no line is cut. 0 is taken as 1.
    virtual std::expected<std::uint32_t, OcrError> max_image_dimension() = 0;
};

}  // namespace tavelmorn
