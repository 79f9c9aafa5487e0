#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ocr_engine.h"

namespace tesseract {
class TessBaseAPI;
}

namespace tavelmorn::linux_backend {

// One initialised Tesseract instance for one language, owned for its whole life. Used by one thread
// at a time; different instances run side by side.
class TesseractApi {
  public:
    // Loads <tessdata>/<language>.traineddata; the error text is Tesseract's failure, for logs only.
    static std::expected<TesseractApi, std::string> create(const std::filesystem::path& tessdata,
                                                           const std::string& language);

    TesseractApi(TesseractApi&&) noexcept;
    TesseractApi& operator=(TesseractApi&&) noexcept;
    ~TesseractApi();

    // The lines of one tile of the image, word boxes relative to the tile's top-left corner.
    std::expected<TileLines, std::string> recognize(const OcrImage& image, const OcrTile& tile);

  private:
    struct Deleter {
        void operator()(tesseract::TessBaseAPI* api) const;
    };
    explicit TesseractApi(std::unique_ptr<tesseract::TessBaseAPI, Deleter> api);

    std::unique_ptr<tesseract::TessBaseAPI, Deleter> m_api;
};

// Makes the calling thread run Tesseract's inner parallel loops on itself alone. Tesseract would
// otherwise start its own OpenMP team for every recognition (as OMP_THREAD_LIMIT=1 would prevent, but
// that variable is read when the OpenMP runtime loads, before main); with tiles and languages already
// recognised side by side, those teams only oversubscribe the cores (1.25x speed for 3x the CPU).
void keep_tesseract_on_this_thread();

}  // namespace tavelmorn::linux_backend
