// The OCR pass on dense screenshots against Tesseract's own command-line tool on the same images and
// languages, in the same run. The texts each produced are written next to the images
// ($TMPDIR/tavelmorn-ocr-bench) so they can be compared; the counters say how many lines each
// produced and how many of the screen's sentences came out whole and exactly right.
//
//   build/release/bench/ocr_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "image/png.h"
#include "platform/linux/linux_ocr.h"
#include "platform/linux/tesseract_pieces.h"
#include "text/ocr_pass.h"
#include "text_image.h"

namespace {

using tavelmorn::linux_backend::LinuxOcrBackend;

std::filesystem::path out_folder() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tavelmorn-ocr-bench";
    std::filesystem::create_directories(folder);
    return folder;
}

struct Screen {
    std::vector<std::uint8_t> png;
    std::filesystem::path file;
};

const Screen& screen(int height) {
    static std::map<int, Screen> screens;
    auto it = screens.find(height);
    if (it == screens.end()) {
        Screen s;
        s.png = tavelmorn::testing::render_dense_screen_png(height * 16 / 9, height);
        s.file = out_folder() / ("dense-" + std::to_string(height) + ".png");
        std::ofstream(s.file, std::ios::binary)
            .write(reinterpret_cast<const char*>(s.png.data()), static_cast<std::streamsize>(s.png.size()));
        it = screens.emplace(height, std::move(s)).first;
    }
    return it->second;
}

void report_text(benchmark::State& state, const std::string& text, const std::string& name) {
    std::ofstream(out_folder() / name) << text;
    const std::vector<std::string> sentences = tavelmorn::testing::dense_screen_sentences();
    const std::set<std::string> wanted(sentences.begin(), sentences.end());
    std::istringstream in(text);
    int lines = 0;
    int exact = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        ++lines;
        if (wanted.count(line) != 0) ++exact;
    }
    state.counters["lines"] = lines;
    state.counters["exact_sentences"] = exact;
}

// The pass as a capture runs it. Second argument 0: captures in a row, which find the instances the
// earlier ones made; 1: each capture after the backend has ended all but its warm set, as after a
// pause between captures.
void BM_OcrPass(benchmark::State& state) {
    const Screen& s = screen(static_cast<int>(state.range(0)));
    tavelmorn::linux_backend::TesseractTuning tuning =
        tavelmorn::linux_backend::TesseractTuning::for_this_machine();
    if (state.range(1) == 1) tuning.release_after = std::chrono::milliseconds(0);
    LinuxOcrBackend backend(tavelmorn::linux_backend::default_tessdata_folder(), tuning);
    tavelmorn::OcrResult result = tavelmorn::ocr_png(backend, s.png);  // fills the engine pools
    for (auto _ : state) {
        result = tavelmorn::ocr_png(backend, s.png);
        benchmark::DoNotOptimize(result.text.data());
    }
    if (result.reason != "") state.SkipWithError(("pass failed: " + result.reason).c_str());
    report_text(state, result.text,
                "pass-" + std::to_string(state.range(0)) + "-" + std::to_string(state.range(1)) + ".txt");
    state.counters["engines_deu"] = static_cast<double>(backend.created_instances("de-DE"));
    state.counters["engines_eng"] = static_cast<double>(backend.created_instances("en-US"));
    // The screen is one tile, which both languages cut from one map.
    state.counters["ink_maps_per_pass"] =
        static_cast<double>(backend.ink_maps_made()) / static_cast<double>(state.iterations() + 1);
}

// The benchmark's screen decoded, as one tile; none (and the benchmark skipped) when it does not decode.
std::optional<tavelmorn::RgbaImage> decoded_screen(benchmark::State& state) {
    auto decoded = tavelmorn::decode_png_rgba8(screen(static_cast<int>(state.range(0))).png);
    if (!decoded) {
        state.SkipWithError("the screen does not decode");
        return std::nullopt;
    }
    return std::move(*decoded);
}

// The backend's cut of a whole screen into pieces at text-free bands, before any recognition: its
// time, how many pieces it gives and the largest piece's share of the screen's text rows.
void BM_SplitScreen(benchmark::State& state) {
    const std::optional<tavelmorn::RgbaImage> decoded = decoded_screen(state);
    if (!decoded) return;
    const tavelmorn::OcrImage image{
        .width = decoded->width, .height = decoded->height, .rgba = decoded->pixels};
    const tavelmorn::OcrTile whole{.x = 0, .y = 0, .width = image.width, .height = image.height};
    std::vector<tavelmorn::OcrTile> pieces;
    for (auto _ : state) {
        pieces = tavelmorn::linux_backend::split_at_text_free_bands(image, whole, 16);
        benchmark::DoNotOptimize(pieces.data());
    }
    double largest = 0;
    for (const tavelmorn::OcrTile& piece : pieces)
        largest = std::max(largest, static_cast<double>(piece.width) * piece.height);
    state.counters["pieces"] = static_cast<double>(pieces.size());
    state.counters["largest_area_pct"] = 100.0 * largest / (static_cast<double>(image.width) * image.height);
}

// The map of a whole screen's ink that the cut above starts from, alone: what each language paid for
// again when it mapped the tile for itself.
void BM_InkMapScreen(benchmark::State& state) {
    const std::optional<tavelmorn::RgbaImage> decoded = decoded_screen(state);
    if (!decoded) return;
    const tavelmorn::OcrImage image{
        .width = decoded->width, .height = decoded->height, .rgba = decoded->pixels};
    const tavelmorn::OcrTile whole{.x = 0, .y = 0, .width = image.width, .height = image.height};
    for (auto _ : state) {
        const tavelmorn::linux_backend::InkMap map(image, whole);
        benchmark::DoNotOptimize(map.min_column_gap());
    }
}

// The first capture of a run: the engines are made as part of the pass.
void BM_OcrPassCold(benchmark::State& state) {
    const Screen& s = screen(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LinuxOcrBackend backend;
        tavelmorn::OcrResult result = tavelmorn::ocr_png(backend, s.png);
        benchmark::DoNotOptimize(result.text.data());
    }
}

// tesseract IMAGE OUT -l deu+eng --psm 3, as a user would run it.
void BM_TesseractCli(benchmark::State& state) {
    const Screen& s = screen(static_cast<int>(state.range(0)));
    const std::filesystem::path out_base = out_folder() / ("cli-" + std::to_string(state.range(0)));
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stderr);
            ::execlp("tesseract", "tesseract", s.file.c_str(), out_base.c_str(), "-l", "deu+eng", "--psm",
                     "3", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(WIFEXITED(status) && WEXITSTATUS(status) == 127
                                    ? "the tesseract command-line tool is missing (package tesseract-ocr)"
                                    : "tesseract failed");
            return;
        }
    }
    std::ifstream in(out_base.string() + ".txt");
    std::stringstream text;
    text << in.rdbuf();
    report_text(state, text.str(), "cli-" + std::to_string(state.range(0)) + ".txt");
}

// The pass with another tile side, as the tiles of the program would cut the screen: its time, and the share
// of the screen's lines that a tile border would run through, each line (as found on the whole
// image) placed at every position of the screen.
class SideBackend final : public tavelmorn::OcrBackend {
  public:
    explicit SideBackend(std::uint32_t side) : m_side(side) {}
    std::string engine_name() const override { return m_real.engine_name(); }
    std::expected<bool, tavelmorn::OcrError> is_language_supported(std::string_view tag) override {
        return m_real.is_language_supported(tag);
    }
    std::expected<std::unique_ptr<tavelmorn::OcrEngine>, tavelmorn::OcrError> create_engine(
        std::string_view tag) override {
        return m_real.create_engine(tag);
    }
    std::expected<std::uint32_t, tavelmorn::OcrError> max_image_dimension() override { return m_side; }

  private:
    LinuxOcrBackend m_real;
    std::uint32_t m_side;
};

struct LineBox {
    int width = 0;
    int height = 0;
};

// The lines of the whole image, recognised as one piece.
std::vector<LineBox> whole_image_lines(int screen_height) {
    static std::map<int, std::vector<LineBox>> cache;
    if (auto it = cache.find(screen_height); it != cache.end()) return it->second;
    auto decoded = tavelmorn::decode_png_rgba8(screen(screen_height).png);
    std::vector<LineBox> boxes;
    LinuxOcrBackend backend;
    auto engine = backend.create_engine("en-US");
    if (decoded && engine && *engine) {
        const tavelmorn::OcrImage image{
            .width = decoded->width, .height = decoded->height, .rgba = decoded->pixels};
        const tavelmorn::OcrTile whole{.x = 0, .y = 0, .width = image.width, .height = image.height};
        if (auto tiles = (*engine)->recognize(image, std::span(&whole, 1))) {
            for (const tavelmorn::RecognizedLine& line : (*tiles)[0]) {
                if (auto placed = tavelmorn::line_from_words(line, whole)) {
                    boxes.push_back(
                        LineBox{static_cast<int>(placed->width), static_cast<int>(placed->height)});
                }
            }
        }
    }
    cache[screen_height] = boxes;
    return boxes;
}

double cut_share(const std::vector<LineBox>& lines, int width, int height, int side) {
    if (lines.empty()) return 0;
    double sum = 0;
    for (const LineBox& line : lines) {
        long placements = 0;
        long cut = 0;
        for (int x = 0; x + line.width <= width; x += 4) {
            for (int y = 0; y + line.height <= height; y += 8) {
                ++placements;
                bool crossed = false;
                for (int b = side; b < width && !crossed; b += side) crossed = x < b && b < x + line.width;
                for (int b = side; b < height && !crossed; b += side) crossed = y < b && b < y + line.height;
                cut += crossed ? 1 : 0;
            }
        }
        sum += placements > 0 ? static_cast<double>(cut) / placements : 0;
    }
    return 100.0 * sum / static_cast<double>(lines.size());
}

void BM_TileSide(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    const Screen& s = screen(height);
    SideBackend backend(static_cast<std::uint32_t>(side));
    tavelmorn::OcrResult result = tavelmorn::ocr_png(backend, s.png);  // fills the engine pools
    for (auto _ : state) {
        result = tavelmorn::ocr_png(backend, s.png);
        benchmark::DoNotOptimize(result.text.data());
    }
    state.counters["lines_cut_pct"] = cut_share(whole_image_lines(height), height * 16 / 9, height, side);
}

BENCHMARK(BM_OcrPass)
    ->ArgsProduct({{1080, 2160}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_TesseractCli)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SplitScreen)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InkMapScreen)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OcrPassCold)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TileSide)
    ->ArgsProduct({{1080, 2160}, {4096, 2048, 1536, 1024, 512}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
