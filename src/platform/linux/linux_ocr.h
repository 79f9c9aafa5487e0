#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/tesseract_engine_pool.h"
#include "platform/ocr_engine.h"

namespace tavelmorn::linux_backend {

struct RecognitionShared;

// The largest side of an image that Tesseract takes: its layout keeps coordinates in 16 bits. The
// program cuts a capture into square tiles of this side, so a screen is one tile: a tile border cuts
// every line it crosses (smaller tiles for speed cut a 4K screen's lines once across and once down).
// The speed comes from the backend instead, which cuts each tile only through bands without text
// and recognises the pieces side by side (tesseract_pieces.h).
inline constexpr std::uint32_t k_tesseract_max_side = 32767;

// An initialised instance holds 11-14 MB and takes 0.1-0.2 s to make (most of it reading the
// language's ambiguity tables), and recognition needs one per piece being read. So each language
// keeps the instances its recognitions made for a while after the last one, and then ends all but
// this warm set and gives the freed heap back: captures in a row find their instances ready (a pass
// that has to make them again takes about 0.9 s longer on a 1080p screen), and a tray program that
// sits idle holds one instance per language instead of a core's worth (about 200 MB).
inline constexpr std::size_t k_tesseract_warm_instances = 1;
inline constexpr std::chrono::milliseconds k_tesseract_release_after{20'000};

// The Tesseract language of a BCP-47 tag of the program's language table: "de-DE" -> "deu",
// "en-US" -> "eng"; none for any other tag.
std::optional<std::string_view> tesseract_language(std::string_view tag);

// TESSDATA_PREFIX when set, otherwise the first folder of the usual install places that exists.
std::filesystem::path default_tessdata_folder();

// How the backend shares the machine.
struct TesseractTuning {
    // Pieces recognised at once, by all languages together.
    std::size_t parallelism = 0;
    // Instances one language may have at once. The program recognises every capture in two
    // languages side by side, so each gets half of the cores.
    std::size_t instances_per_language = 0;
    std::size_t warm_instances = k_tesseract_warm_instances;
    // After the last recognition, how long until the instances beyond the warm set are ended; 0 ends
    // them as each recognition returns.
    std::chrono::milliseconds release_after = k_tesseract_release_after;

    // parallelism = the cores, instances_per_language = half of them (rounded up).
    static TesseractTuning for_this_machine();
};

// Tesseract 5 through its C++ API. A language is supported when its traineddata file is in the
// tessdata folder; every language keeps a pool of initialised instances for later captures, and the
// engines of all languages recognise the pieces of their tiles side by side, each tile cut from one
// map of its ink that the languages share.
class LinuxOcrBackend final : public OcrBackend {
  public:
    // `make_instance` makes each Tesseract instance; tests hand in one that refuses some.
    explicit LinuxOcrBackend(std::filesystem::path tessdata = default_tessdata_folder(),
                             TesseractTuning tuning = TesseractTuning::for_this_machine(),
                             TesseractEnginePool::MakeInstance make_instance = &TesseractApi::create);
    ~LinuxOcrBackend() override;

    std::string engine_name() const override { return "tesseract"; }
    std::expected<bool, OcrError> is_language_supported(std::string_view tag) override;
    std::expected<std::unique_ptr<OcrEngine>, OcrError> create_engine(std::string_view tag) override;
    std::expected<std::uint32_t, OcrError> max_image_dimension() override { return k_tesseract_max_side; }

    // Initialised instances of the language waiting for work, and how many were ever made (tests,
    // benchmarks).
    std::size_t idle_instances(std::string_view tag) const;
    std::size_t created_instances(std::string_view tag) const;
    // How many tiles were mapped for cutting so far, by all languages together (benchmarks).
    std::size_t ink_maps_made() const;

    // The number of cores (at least 1).
    static std::size_t default_parallelism();

  private:
    std::shared_ptr<TesseractEnginePool> pool_for(std::string_view language);

    const std::filesystem::path m_tessdata;
    const TesseractTuning m_tuning;
    const TesseractEnginePool::MakeInstance m_make_instance;
    const std::shared_ptr<RecognitionShared> m_shared;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<TesseractEnginePool>, std::less<>> m_pools;
};

}  // namespace tavelmorn::linux_backend
