/*
 * Answers OCR requests from a script per language. The backend looks the language up by tag and
 * hands out engines, and each engine reports its calls back to the backend, where calls() gives a
 * test the joint list. The list is guarded by a mutex, since engines may run on several threads.
 */
#include "fakes/fake_ocr_engine.h"

#include <utility>

namespace tavelmorn::fakes {

namespace {

// Holds a copy of the script but a reference to the backend, so later script changes do not reach
// an existing engine, and the backend must outlive it.
class FakeOcrEngine final : public OcrEngine {
  public:
    FakeOcrEngine(FakeOcrBackend& backend, std::string tag, const FakeOcrLanguage& script)
        : m_backend(backend), m_tag(std::move(tag)), m_script(script) {}

    std::expected<std::vector<TileLines>, OcrError> recognize(const OcrImage& image,
                                                              std::span<const OcrTile> tiles) override {
        // Recorded before the hook, so a call that hangs or fails is listed too.
        m_backend.record(FakeRecognizeCall{m_tag, image.width, image.height, {tiles.begin(), tiles.end()}});
        if (m_script.on_recognize) m_script.on_recognize();
        std::vector<TileLines> out;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            // An unset failing_tile equals no index. A failure discards the lines already
            // gathered: with tile 2 failing, those of tiles 0 and 1 are lost.
            if (m_script.failing_tile == i) return std::unexpected(OcrError{"recognition failed"});
            if (m_script.lines_for_tile) {
                out.push_back(m_script.lines_for_tile(image, tiles[i]));
                continue;
            }
            const auto it = m_script.lines_by_tile.find(i);
            // An unlisted tile still adds an empty entry, keeping results and tiles at the same
            // index.
            out.push_back(it == m_script.lines_by_tile.end() ? TileLines{} : it->second);
        }
        return out;
    }

  private:
    FakeOcrBackend& m_backend;
    std::string m_tag;
    FakeOcrLanguage m_script;
};

}  // namespace

std::expected<bool, OcrError> FakeOcrBackend::is_language_supported(std::string_view tag) {
    const auto it = languages.find(tag);
    if (it == languages.end()) return false;
    return it->second.supported;
}

std::expected<std::unique_ptr<OcrEngine>, OcrError> FakeOcrBackend::create_engine(std::string_view tag) {
    const auto it = languages.find(tag);
    if (it == languages.end() || it->second.creation == FakeEngineCreation::NoEngine) {
        // A missing engine is a success holding null, distinct from an error, and is not counted
        // in engines_created. The supported setting is not consulted here.
        return std::unique_ptr<OcrEngine>();
    }
    if (it->second.creation == FakeEngineCreation::Error) return std::unexpected(OcrError{"engine failed"});
    engines_created.fetch_add(1);
    return std::make_unique<FakeOcrEngine>(*this, std::string(tag), it->second);
}

std::vector<FakeRecognizeCall> FakeOcrBackend::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakeOcrBackend::record(FakeRecognizeCall call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

RecognizedLine fake_line(std::string text, std::vector<OcrWordBox> words) {
    return RecognizedLine{std::move(text), std::move(words)};
}

}  // namespace tavelmorn::fakes
