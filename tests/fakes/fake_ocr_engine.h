#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ocr_engine.h"

namespace tavelmorn::fakes {

// How create_engine answers for a language.
enum class FakeEngineCreation : std::uint8_t {
    Engine,
    NoEngine,
    Error,
};

// The script of one language.
struct FakeOcrLanguage {
    std::expected<bool, OcrError> supported = true;
    FakeEngineCreation creation = FakeEngineCreation::Engine;
    // The lines of each tile by its index; tiles not listed have none.
    std::map<std::size_t, TileLines> lines_by_tile;
    // Overrides lines_by_tile when set.
    std::function<TileLines(const OcrImage&, const OcrTile&)> lines_for_tile;
    // Recognising this tile fails the whole call.
    std::optional<std::size_t> failing_tile;
    // Runs at the start of every recognize call (to hang it on a gate).
    std::function<void()> on_recognize;
};

// What one recognize call was given.
struct FakeRecognizeCall {
    std::string tag;
    std::uint32_t image_width = 0;
    std::uint32_t image_height = 0;
    std::vector<OcrTile> tiles;
};

// A scripted OCR backend: languages not in the map are not supported. Configure it before a reading;
// it may then be used from the reading's threads at the same time.
class FakeOcrBackend final : public OcrBackend {
  public:
    std::string engine = "tesseract";
    std::map<std::string, FakeOcrLanguage, std::less<>> languages;
    std::expected<std::uint32_t, OcrError> max_dimension = 4096u;

    std::atomic<int> engines_created{0};

    std::string engine_name() const override { return engine; }
    std::expected<bool, OcrError> is_language_supported(std::string_view tag) override;
    std::expected<std::unique_ptr<OcrEngine>, OcrError> create_engine(std::string_view tag) override;
    std::expected<std::uint32_t, OcrError> max_image_dimension() override { return max_dimension; }

    // Every recognize call so far, in the order they started.
    std::vector<FakeRecognizeCall> calls() const;
    void record(FakeRecognizeCall call);

  private:
    mutable std::mutex m_mutex;
    std::vector<FakeRecognizeCall> m_calls;
};

// A recognised line of one word per box.
RecognizedLine fake_line(std::string text, std::vector<OcrWordBox> words);

}  // namespace tavelmorn::fakes
