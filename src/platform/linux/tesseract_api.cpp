#include "platform/linux/tesseract_api.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <mutex>
#include <utility>

namespace tavelmorn::linux_backend {
namespace {

struct IteratorDeleter {
    void operator()(tesseract::ResultIterator* it) const { delete it; }
};
struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};
using Iterator = std::unique_ptr<tesseract::ResultIterator, IteratorDeleter>;
using Text = std::unique_ptr<char, TextDeleter>;

// Tesseract and Leptonica report progress and harmless internal complaints on stderr ("Estimating
// resolution as ...", "Error in boxClipToRectangle"); a desktop program has no use for them, and
// real failures reach us as return codes. Both switches are process-wide, so they are set once.
void silence_library_chatter() {
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        tesseract::TessBaseAPI api;
        api.SetVariable("debug_file", "/dev/null");
    });
}

std::string strip_line_end(const char* text) {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

void keep_tesseract_on_this_thread() {
    // With no active level allowed, every parallel region the library opens on this thread runs
    // with a team of one: the calling thread.
    omp_set_max_active_levels(0);
}

void TesseractApi::Deleter::operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
}

TesseractApi::TesseractApi(std::unique_ptr<tesseract::TessBaseAPI, Deleter> api) : m_api(std::move(api)) {}
TesseractApi::TesseractApi(TesseractApi&&) noexcept = default;
TesseractApi& TesseractApi::operator=(TesseractApi&&) noexcept = default;
TesseractApi::~TesseractApi() = default;

std::expected<TesseractApi, std::string> TesseractApi::create(const std::filesystem::path& tessdata,
                                                              const std::string& language) {
    silence_library_chatter();
    keep_tesseract_on_this_thread();
    // Instances recognise side by side, but loading one also sets parameters and fills Tesseract's
    // shared dictionary cache; loading one at a time keeps that away from any race in the library.
    static std::mutex loading;
    std::lock_guard lock(loading);
    try {
        std::unique_ptr<tesseract::TessBaseAPI, Deleter> api(new tesseract::TessBaseAPI);
        // Init takes the folder with a trailing separator or without; pass it as it is.
        if (api->Init(tessdata.c_str(), language.c_str(), tesseract::OEM_DEFAULT) != 0) {
            return std::unexpected("Tesseract could not load the language " + language + " from " +
                                   tessdata.string());
        }
        // The API's default is one uniform block (mode 6), which runs the columns, side bars and
        // tool bars of a screen into each other; the automatic layout analysis (mode 3, the
        // command-line tool's default) keeps them apart.
        api->SetPageSegMode(tesseract::PSM_AUTO);
        return TesseractApi(std::move(api));
    } catch (const std::exception& error) {
        return std::unexpected(std::string("Tesseract failed to start: ") + error.what());
    }
}

std::expected<TileLines, std::string> TesseractApi::recognize(const OcrImage& image, const OcrTile& tile) {
    if (tile.width == 0 || tile.height == 0) return TileLines{};
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    const std::size_t first =
        static_cast<std::size_t>(tile.y) * stride + static_cast<std::size_t>(tile.x) * 4;
    const std::size_t last_row_end = (static_cast<std::size_t>(tile.y) + tile.height - 1) * stride +
                                     (static_cast<std::size_t>(tile.x) + tile.width) * 4;
    if (tile.x + static_cast<std::uint64_t>(tile.width) > image.width ||
        tile.y + static_cast<std::uint64_t>(tile.height) > image.height || last_row_end > image.rgba.size()) {
        return std::unexpected(std::string("the tile lies outside the image"));
    }
    keep_tesseract_on_this_thread();
    try {
        // Four bytes per pixel are read as R, G, B, A; the row stride lets Tesseract copy just the
        // tile out of the whole image.
        m_api->SetImage(image.rgba.data() + first, static_cast<int>(tile.width),
                        static_cast<int>(tile.height), 4, static_cast<int>(stride));
        if (m_api->Recognize(nullptr) != 0) {
            m_api->Clear();
            return std::unexpected(std::string("Tesseract could not recognise the tile"));
        }
        TileLines lines;
        Iterator it(m_api->GetIterator());
        if (it) {
            it->Begin();
            do {
                if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
                Text text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                RecognizedLine line;
                if (text) line.text = strip_line_end(text.get());
                // The words of this line: the iterator walks them and stops on the line's last one,
                // from where the next Next(RIL_TEXTLINE) goes on to the following line.
                do {
                    int left = 0, top = 0, right = 0, bottom = 0;
                    if (it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
                        line.words.push_back(OcrWordBox{.x = static_cast<float>(left),
                                                        .y = static_cast<float>(top),
                                                        .width = static_cast<float>(right - left),
                                                        .height = static_cast<float>(bottom - top)});
                    }
                } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) &&
                         it->Next(tesseract::RIL_WORD));
                if (text) lines.push_back(std::move(line));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        it.reset();
        m_api->Clear();
        return lines;
    } catch (const std::exception& error) {
        m_api->Clear();
        return std::unexpected(std::string("Tesseract failed: ") + error.what());
    }
}

}  // namespace tavelmorn::linux_backend
