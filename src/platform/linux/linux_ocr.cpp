#include "platform/linux/linux_ocr.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/tesseract_engine_pool.h"

namespace tavelmorn::linux_backend {
namespace {

// One language's engine: borrows instances from the language's pool for the length of a call.
class TesseractOcrEngine final : public OcrEngine {
  public:
    TesseractOcrEngine(std::shared_ptr<TesseractEnginePool> pool, std::size_t parallelism)
        : m_pool(std::move(pool)), m_parallelism(parallelism) {}

    std::expected<std::vector<TileLines>, OcrError> recognize(const OcrImage& image,
                                                              std::span<const OcrTile> tiles) override;

  private:
    std::shared_ptr<TesseractEnginePool> m_pool;
    std::size_t m_parallelism;
};

// The tiles of one call, shared by the threads that work on them. Each thread takes the next tile
// not yet taken and writes its lines into that tile's own slot, so the answer keeps tile order
// whatever order the tiles finish in.
struct TileWork {
    TileWork(const OcrImage& image_in, std::span<const OcrTile> tiles_in)
        : image(image_in), tiles(tiles_in), results(tiles_in.size()) {}

    const OcrImage& image;
    std::span<const OcrTile> tiles;
    std::vector<TileLines> results;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::string error;

    void fail(std::string message) {
        failed = true;
        std::lock_guard lock(error_mutex);
        if (error.empty()) error = std::move(message);
    }
};

void work_on_tiles(TesseractEnginePool& pool, TileWork& work) {
    std::expected<TesseractEnginePool::Lease, std::string> lease = pool.acquire();
    if (!lease) {
        // The other threads may still have instances; the call fails only when tiles stay undone.
        std::lock_guard lock(work.error_mutex);
        if (work.error.empty()) work.error = std::move(lease.error());
        return;
    }
    while (!work.failed) {
        const std::size_t i = work.next++;
        if (i >= work.tiles.size()) break;
        std::expected<TileLines, std::string> lines = lease->api().recognize(work.image, work.tiles[i]);
        if (!lines) {
            work.fail(std::move(lines.error()));
            break;
        }
        work.results[i] = std::move(*lines);
        ++work.done;
    }
}

std::expected<std::vector<TileLines>, OcrError> TesseractOcrEngine::recognize(
    const OcrImage& image, std::span<const OcrTile> tiles) {
    if (image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
        return std::unexpected(OcrError{"the image holds fewer pixels than its size says"});
    }
    TileWork work(image, tiles);
    if (tiles.empty()) return std::move(work.results);

    const std::size_t threads = std::min(tiles.size(), m_parallelism);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([this, &work] { work_on_tiles(*m_pool, work); });
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "fatal: an OCR thread could not be started: %s\n", error.what());
            std::abort();
        }
    }
    work_on_tiles(*m_pool, work);
    for (std::thread& helper : helpers) helper.join();

    if (work.failed || work.done != tiles.size()) {
        return std::unexpected(OcrError{work.error.empty() ? "recognition failed" : work.error});
    }
    return std::move(work.results);
}

}  // namespace

std::optional<std::string_view> tesseract_language(std::string_view tag) {
    if (tag == "de-DE") return "deu";
    if (tag == "en-US") return "eng";
    return std::nullopt;
}

std::filesystem::path default_tessdata_folder() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0')
        return prefix;
    static constexpr const char* k_places[] = {
        "/usr/share/tesseract-ocr/5/tessdata",
        "/usr/share/tesseract-ocr/4.00/tessdata",
        "/usr/share/tessdata",
        "/usr/local/share/tessdata",
    };
    for (const char* place : k_places) {
        std::error_code ec;
        if (std::filesystem::is_directory(place, ec)) return place;
    }
    return k_places[0];
}

std::size_t LinuxOcrBackend::default_parallelism() {
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

LinuxOcrBackend::LinuxOcrBackend(std::filesystem::path tessdata, std::size_t parallelism)
    : m_tessdata(std::move(tessdata)), m_parallelism(std::max<std::size_t>(1, parallelism)) {}

LinuxOcrBackend::~LinuxOcrBackend() = default;

std::expected<bool, OcrError> LinuxOcrBackend::is_language_supported(std::string_view tag) {
    const std::optional<std::string_view> language = tesseract_language(tag);
    if (!language) return false;
    std::error_code ec;
    const bool installed =
        std::filesystem::is_regular_file(m_tessdata / (std::string(*language) + ".traineddata"), ec);
    return installed && !ec;
}

std::shared_ptr<TesseractEnginePool> LinuxOcrBackend::pool_for(std::string_view language) {
    std::lock_guard lock(m_mutex);
    auto it = m_pools.find(language);
    if (it == m_pools.end()) {
        it = m_pools
                 .emplace(std::string(language),
                          TesseractEnginePool::create(m_tessdata, std::string(language), m_parallelism))
                 .first;
    }
    return it->second;
}

std::expected<std::unique_ptr<OcrEngine>, OcrError> LinuxOcrBackend::create_engine(std::string_view tag) {
    const std::optional<std::string_view> language = tesseract_language(tag);
    if (!language) return std::unexpected(OcrError{"no Tesseract language for " + std::string(tag)});
    std::shared_ptr<TesseractEnginePool> pool = pool_for(*language);
    // One instance must load now, so that a language whose data is broken counts as missing instead
    // of failing the whole pass later; it goes straight back into the pool for the recognition.
    {
        std::expected<TesseractEnginePool::Lease, std::string> probe = pool->acquire();
        if (!probe) return std::unexpected(OcrError{std::move(probe.error())});
    }
    return std::make_unique<TesseractOcrEngine>(std::move(pool), m_parallelism);
}

std::size_t LinuxOcrBackend::idle_instances(std::string_view tag) const {
    const std::optional<std::string_view> language = tesseract_language(tag);
    if (!language) return 0;
    std::lock_guard lock(m_mutex);
    const auto it = m_pools.find(*language);
    return it == m_pools.end() ? 0 : it->second->idle_count();
}

std::size_t LinuxOcrBackend::created_instances(std::string_view tag) const {
    const std::optional<std::string_view> language = tesseract_language(tag);
    if (!language) return 0;
    std::lock_guard lock(m_mutex);
    const auto it = m_pools.find(*language);
    return it == m_pools.end() ? 0 : it->second->created_count();
}

}  // namespace tavelmorn::linux_backend
