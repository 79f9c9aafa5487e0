// The OCR pass on dense screenshots against Tesseract's own command-line tool on the same images and
// languages, in the same run. The texts each produced are written next to the images
// ($TMPDIR/tavelmorn-ocr-bench) so they can be compared; the counters say how many lines each
// produced and how many of the screen's sentences came out whole and exactly right.
//
//   build/release/bench/ocr_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/linux_ocr.h"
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

// The pass as a capture runs it, with the engines the earlier captures left initialised.
void BM_OcrPass(benchmark::State& state) {
    const Screen& s = screen(static_cast<int>(state.range(0)));
    LinuxOcrBackend backend;
    tavelmorn::OcrResult result = tavelmorn::ocr_png(backend, s.png);  // fills the engine pools
    for (auto _ : state) {
        result = tavelmorn::ocr_png(backend, s.png);
        benchmark::DoNotOptimize(result.text.data());
    }
    if (result.reason != "") state.SkipWithError(("pass failed: " + result.reason).c_str());
    report_text(state, result.text, "pass-" + std::to_string(state.range(0)) + ".txt");
    state.counters["engines_deu"] = static_cast<double>(backend.created_instances("de-DE"));
    state.counters["engines_eng"] = static_cast<double>(backend.created_instances("en-US"));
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
            ::execlp("tesseract", "tesseract", s.file.c_str(), out_base.c_str(), "-l", "deu+eng", "--psm", "3",
                     static_cast<char*>(nullptr));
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

BENCHMARK(BM_OcrPass)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TesseractCli)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OcrPassCold)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
