#include "platform/linux/linux_ocr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/ink_map_cache.h"
#include "platform/linux/linux_memory.h"
#include "platform/linux/recognition_slots.h"
#include "platform/linux/tesseract_engine_pool.h"
#include "platform/linux/tesseract_pieces.h"

namespace tavelmorn::linux_backend {

// What the engines of one backend share, kept alive by the backend, its engines and the thread that
// ends surplus instances, whichever goes last.
struct RecognitionShared {
    explicit RecognitionShared(const TesseractTuning& tuning_in)
        : tuning(tuning_in), slots(tuning_in.parallelism) {}

    // After every recognition: the instances beyond the warm set are ended `release_after` later,
    // unless another recognition ends before that and moves the time on.
    void recognition_ended(const std::shared_ptr<RecognitionShared>& self);
    void release_surplus();

    const TesseractTuning tuning;
    RecognitionSlots slots;
    InkMapCache ink_maps;
    std::mutex mutex;
    std::condition_variable moved;
    std::vector<std::weak_ptr<TesseractEnginePool>> pools;
    std::chrono::steady_clock::time_point release_at{};
    bool releaser_running = false;
};

void RecognitionShared::release_surplus() {
    std::vector<std::shared_ptr<TesseractEnginePool>> living;
    {
        std::lock_guard lock(mutex);
        for (const std::weak_ptr<TesseractEnginePool>& pool : pools) {
            if (std::shared_ptr<TesseractEnginePool> held = pool.lock()) living.push_back(std::move(held));
        }
    }
    for (const std::shared_ptr<TesseractEnginePool>& pool : living) pool->trim(tuning.warm_instances);
    give_back_free_heap();
}

void RecognitionShared::recognition_ended(const std::shared_ptr<RecognitionShared>& self) {
    if (tuning.release_after.count() <= 0) {
        release_surplus();
        return;
    }
    std::lock_guard lock(mutex);
    release_at = std::chrono::steady_clock::now() + tuning.release_after;
    if (releaser_running) {
        moved.notify_all();
        return;
    }
    releaser_running = true;
    try {
        std::thread([self] {
            std::unique_lock lock(self->mutex);
            while (std::chrono::steady_clock::now() < self->release_at) {
                const auto at = self->release_at;
                self->moved.wait_until(lock, at);
            }
            self->releaser_running = false;
            lock.unlock();
            self->release_surplus();
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "fatal: an OCR thread could not be started: %s\n", error.what());
        std::abort();
    }
}

namespace {

// One language's engine: borrows instances from the language's pool for the length of a call.
class TesseractOcrEngine final : public OcrEngine {
  public:
    TesseractOcrEngine(std::shared_ptr<TesseractEnginePool> pool, std::shared_ptr<RecognitionShared> shared)
        : m_pool(std::move(pool)), m_shared(std::move(shared)) {}

    std::expected<std::vector<TileLines>, OcrError> recognize(const OcrImage& image,
                                                              std::span<const OcrTile> tiles) override;

  private:
    std::shared_ptr<TesseractEnginePool> m_pool;
    std::shared_ptr<RecognitionShared> m_shared;
};

// One piece of a tile, cut at text-free rows, and the lines found in it.
struct Piece {
    std::size_t tile = 0;
    OcrTile area;
    TileLines lines;
};

// The pieces of one call, shared by the threads that work on them. Each thread takes the next piece
// not yet taken and writes its lines into that piece's own slot, so the answer keeps tile and piece
// order whatever order the pieces finish in.
struct PieceWork {
    PieceWork(const OcrImage& image_in, std::vector<Piece> pieces_in)
        : image(image_in), pieces(std::move(pieces_in)) {}

    const OcrImage& image;
    std::vector<Piece> pieces;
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

void work_on_pieces(TesseractEnginePool& pool, RecognitionSlots& slots, PieceWork& work) {
    while (!work.failed) {
        const std::size_t i = work.next++;
        if (i >= work.pieces.size()) break;
        // The instance is taken before the slot: a thread that waits for an instance of its
        // language (all lent, or no more can be made) must not keep a core from the other language.
        std::expected<TesseractEnginePool::Lease, std::string> lease = pool.acquire();
        if (!lease) {
            work.fail(std::move(lease.error()));
            break;
        }
        const RecognitionSlots::Slot slot(slots);
        Piece& piece = work.pieces[i];
        std::expected<TileLines, std::string> lines = lease->api().recognize(work.image, piece.area);
        if (!lines) {
            work.fail(std::move(lines.error()));
            break;
        }
        piece.lines = std::move(*lines);
        ++work.done;
    }
}

bool inside(const OcrImage& image, const OcrTile& tile) {
    return tile.x + static_cast<std::uint64_t>(tile.width) <= image.width &&
           tile.y + static_cast<std::uint64_t>(tile.height) <= image.height;
}

// The lines of a piece moved from the piece's origin to the tile's.
void move_to_tile(TileLines& lines, const OcrTile& piece, const OcrTile& tile) {
    const auto dx = static_cast<float>(piece.x - tile.x);
    const auto dy = static_cast<float>(piece.y - tile.y);
    for (RecognizedLine& line : lines) {
        for (OcrWordBox& word : line.words) {
            word.x += dx;
            word.y += dy;
        }
    }
}

std::expected<std::vector<TileLines>, OcrError> TesseractOcrEngine::recognize(
    const OcrImage& image, std::span<const OcrTile> tiles) {
    if (image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
        return std::unexpected(OcrError{"the image holds fewer pixels than its size says"});
    }
    std::vector<TileLines> results(tiles.size());
    if (tiles.empty()) return results;

    // Every tile is cut into about twice as many pieces as this language has threads, so that
    // threads that finish early find more work while a dense piece is still being read.
    const std::size_t lanes = m_pool->max_instances();
    const std::size_t wanted = 2 * lanes;
    // The maps are held while the tiles are cut, so that the other languages' calls on this image,
    // which start together with this one, cut their tiles from them instead of mapping the tiles
    // again. They go before the recognition: held through it, they would add a byte per pixel of the
    // image to the pass's peak, and a call that comes later only maps the tiles once more.
    std::vector<std::shared_ptr<const InkMap>> maps;
    maps.reserve(tiles.size());
    std::vector<Piece> pieces;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        if (!inside(image, tiles[t])) return std::unexpected(OcrError{"the tile lies outside the image"});
        maps.push_back(m_shared->ink_maps.map_for(image, tiles[t]));
        for (const OcrTile& area : split_at_text_free_bands(*maps.back(), wanted))
            pieces.push_back(Piece{.tile = t, .area = area, .lines = {}});
    }
    maps.clear();
    PieceWork work(image, std::move(pieces));

    const std::size_t threads = std::min(work.pieces.size(), lanes);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([this, &work] { work_on_pieces(*m_pool, m_shared->slots, work); });
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "fatal: an OCR thread could not be started: %s\n", error.what());
            std::abort();
        }
    }
    work_on_pieces(*m_pool, m_shared->slots, work);
    for (std::thread& helper : helpers) helper.join();
    // An instance refused during this pass may well be made for the next one: the memory that the
    // pass's images and the other language took is back by then.
    m_pool->allow_growth();
    m_shared->recognition_ended(m_shared);

    if (work.failed || work.done != work.pieces.size()) {
        return std::unexpected(OcrError{work.error.empty() ? "recognition failed" : work.error});
    }
    for (Piece& piece : work.pieces) {
        move_to_tile(piece.lines, piece.area, tiles[piece.tile]);
        TileLines& into = results[piece.tile];
        into.insert(into.end(), std::make_move_iterator(piece.lines.begin()),
                    std::make_move_iterator(piece.lines.end()));
    }
    return results;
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

TesseractTuning TesseractTuning::for_this_machine() {
    const std::size_t cores = LinuxOcrBackend::default_parallelism();
    return TesseractTuning{.parallelism = cores, .instances_per_language = (cores + 1) / 2};
}

namespace {

TesseractTuning sane(TesseractTuning tuning) {
    tuning.parallelism = std::max<std::size_t>(1, tuning.parallelism);
    if (tuning.instances_per_language == 0) tuning.instances_per_language = tuning.parallelism;
    return tuning;
}

}  // namespace

LinuxOcrBackend::LinuxOcrBackend(std::filesystem::path tessdata, TesseractTuning tuning,
                                 TesseractEnginePool::MakeInstance make_instance)
    : m_tessdata(std::move(tessdata)),
      m_tuning(sane(tuning)),
      m_make_instance(std::move(make_instance)),
      m_shared(std::make_shared<RecognitionShared>(m_tuning)) {}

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
                          TesseractEnginePool::create(m_tessdata, std::string(language),
                                                      m_tuning.instances_per_language, m_make_instance))
                 .first;
        std::lock_guard shared_lock(m_shared->mutex);
        m_shared->pools.push_back(it->second);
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
    return std::make_unique<TesseractOcrEngine>(std::move(pool), m_shared);
}

std::size_t LinuxOcrBackend::idle_instances(std::string_view tag) const {
    const std::optional<std::string_view> language = tesseract_language(tag);
    if (!language) return 0;
    std::lock_guard lock(m_mutex);
    const auto it = m_pools.find(*language);
    return it == m_pools.end() ? 0 : it->second->idle_count();
}

std::size_t LinuxOcrBackend::ink_maps_made() const {
    return m_shared->ink_maps.maps_made();
}

std::size_t LinuxOcrBackend::created_instances(std::string_view tag) const {
    const std::optional<std::string_view> language = tesseract_language(tag);
    if (!language) return 0;
    std::lock_guard lock(m_mutex);
    const auto it = m_pools.find(*language);
    return it == m_pools.end() ? 0 : it->second->created_count();
}

}  // namespace tavelmorn::linux_backend
