#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ocr_engine.h"

namespace tavelmorn::linux_backend {

class TesseractEnginePool;

// The side of the square tiles the program cuts a capture into before Tesseract reads it. Tesseract
// takes any size, so the side trades speed (tiles and languages are recognised in parallel) against
// lines cut at tile borders (a cut line comes out as two lines, its halves side by side). Measured
// with bench/ocr_bench.cpp (BM_TileSide) on 15 cores, German and English engines side by side, dense
// screens of German and English text:
//
//   side    1920x1080: time  lines cut    3840x2160: time  lines cut
//   4096               3.7 s     0 %                 6.2 s     0 %
//   2048               4.2 s     0 %                 3.5 s    28 %
//   1536               3.6 s    20 %                 3.2 s    48 %
//   1024               2.0 s    26 %                 2.1 s    73 %
//    512               1.3 s    69 %                 2.3 s    83 %
//
// ("lines cut": the share of the screen's lines that a border runs through, each line placed at
// every position of the screen.) A tile costs about as long as the text it holds, so only small
// tiles buy speed, and below about 1000 px a border crosses most lines of a 4K screen and the record's
// text turns into fragments. 2048 keeps every line of a 1080p or 1440p screen whole, cuts a 4K screen
// once across and once down, and still nearly halves the time there; all well inside the reading's
// 10 s.
inline constexpr std::uint32_t k_tesseract_tile_side = 2048;

// The Tesseract language of a BCP-47 tag of the program's language table: "de-DE" -> "deu",
// "en-US" -> "eng"; none for any other tag.
std::optional<std::string_view> tesseract_language(std::string_view tag);

// TESSDATA_PREFIX when set, otherwise the first folder of the usual install places that exists.
std::filesystem::path default_tessdata_folder();

// Tesseract 5 through its C++ API. A language is supported when its traineddata file is in the
// tessdata folder; every language keeps a pool of initialised instances for later captures, and an
// engine recognises the tiles of one call on up to `parallelism` threads at once.
class LinuxOcrBackend final : public OcrBackend {
  public:
    explicit LinuxOcrBackend(std::filesystem::path tessdata = default_tessdata_folder(),
                             std::size_t parallelism = default_parallelism());
    ~LinuxOcrBackend() override;

    std::string engine_name() const override { return "tesseract"; }
    std::expected<bool, OcrError> is_language_supported(std::string_view tag) override;
    std::expected<std::unique_ptr<OcrEngine>, OcrError> create_engine(std::string_view tag) override;
    std::expected<std::uint32_t, OcrError> max_image_dimension() override { return k_tesseract_tile_side; }

    // Initialised instances of the language waiting for work, and how many were ever made (tests,
    // benchmarks).
    std::size_t idle_instances(std::string_view tag) const;
    std::size_t created_instances(std::string_view tag) const;

    // The number of cores (at least 1).
    static std::size_t default_parallelism();

  private:
    std::shared_ptr<TesseractEnginePool> pool_for(std::string_view language);

    const std::filesystem::path m_tessdata;
    const std::size_t m_parallelism;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<TesseractEnginePool>, std::less<>> m_pools;
};

}  // namespace tavelmorn::linux_backend
