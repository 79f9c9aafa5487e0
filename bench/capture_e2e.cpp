// The whole program's screen capture, from the shortcut to the evidence pair on disk, on an Xvfb
// desktop of its own (openbox, an XEmbed tray, a D-Bus session) whose root window shows a screen
// dense with text, at 1920x1080 and at 3840x2160. Each capture is split into its steps by the
// modification times of the files it leaves: the stage image, the stage record, the final image
// (after the OCR pass and the footer) and the record. scrot and maim save the same screen in the
// same run for comparison, and the program's peak resident memory (VmHWM) closes each size. A
// second program then opens the region overlay several times: key press -> overlay window shown ->
// frozen screen drawn in it.
//
// Not a test and not a Google Benchmark: it runs the real program for seconds per capture.
//   capture_e2e                       both sizes, each in a child process of its own
//   capture_e2e --size 1920x1080 [--runs N]
//   capture_e2e --size 1920x1080 --only overlay [--runs N]   the region overlay's figures alone
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_desktop.h"
#include "e2e_screen_check.h"
#include "text_image.h"

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace tavelmorn;
using namespace tavelmorn::testing;
using Clock = std::chrono::system_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::optional<Clock::time_point> modified_at(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(time));
}

// The screen the captures see: the dense page drawn as the root window's background, kept by this
// connection for the life of the process.
bool show_dense_screen(int width, int height) {
    const std::vector<std::uint8_t> png = render_dense_screen_png(width, height);
    auto image = decode_png_rgba8(png);
    if (!image) return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const unsigned depth = static_cast<unsigned>(DefaultDepth(display, screen));
    const Pixmap pixmap =
        XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height), depth);
    // BGRX in 32 bits, as a 24-bit TrueColor visual on a little-endian server takes it.
    auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4));
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        data[i * 4 + 0] = static_cast<char>(image->pixels[i * 4 + 2]);
        data[i * 4 + 1] = static_cast<char>(image->pixels[i * 4 + 1]);
        data[i * 4 + 2] = static_cast<char>(image->pixels[i * 4 + 0]);
        data[i * 4 + 3] = 0;
    }
    XImage* ximage = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0, data,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (ximage == nullptr) return false;
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, ximage, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XDestroyImage(ximage);  // frees `data` too
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XSync(display, False);
    return true;
}

// VmHWM of a process, in kibibytes.
long peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

struct CaptureTimes {
    double stage_png_ms = 0;   // shortcut -> stage image written (pixels taken, encoded)
    double stage_json_ms = 0;  // -> stage record written
    double final_png_ms = 0;   // -> final image written (OCR pass, footer drawn, encoded)
    double pair_ms = 0;        // -> record written: the pair is complete
    std::size_t ocr_chars = 0;
    std::uintmax_t png_bytes = 0;
};

std::optional<CaptureTimes> one_capture(const ProgramHome& home, std::size_t done_before) {
    const Clock::time_point pressed = Clock::now();
    if (!press_keys("alt+shift+3")) return std::nullopt;
    // Stage files are gone once the pair is saved, so they are seen while the capture runs.
    std::optional<Clock::time_point> stage_png;
    std::optional<Clock::time_point> stage_json;
    const bool saved = wait_until(
        [&] {
            std::error_code error;
            if (std::filesystem::is_directory(home.staging_dir(), error)) {
                for (const auto& entry : std::filesystem::directory_iterator(home.staging_dir(), error)) {
                    const std::string name = entry.path().filename().string();
                    if (name.ends_with(".stage.png") && !stage_png) stage_png = modified_at(entry.path());
                    if (name.ends_with(".stage.json") && !stage_json) stage_json = modified_at(entry.path());
                }
            }
            return evidence_ids(home.save_dir()).size() > done_before;
        },
        std::chrono::seconds(90), std::chrono::milliseconds(1));
    if (!saved) return std::nullopt;
    std::vector<std::string> ids = evidence_ids(home.save_dir());
    std::string id;
    Clock::time_point newest{};
    for (const std::string& candidate : ids) {
        const auto time = modified_at(home.save_dir() / (candidate + ".json"));
        if (time && *time >= newest) {
            newest = *time;
            id = candidate;
        }
    }
    const auto final_png = modified_at(home.save_dir() / (id + ".png"));
    const auto record = modified_at(home.save_dir() / (id + ".json"));
    if (!final_png || !record) return std::nullopt;
    CaptureTimes times;
    times.stage_png_ms = stage_png ? ms_between(pressed, *stage_png) : -1;
    times.stage_json_ms = stage_json ? ms_between(pressed, *stage_json) : -1;
    times.final_png_ms = ms_between(pressed, *final_png);
    times.pair_ms = ms_between(pressed, *record);
    std::ifstream json_file(home.save_dir() / (id + ".json"));
    const nlohmann::json json = nlohmann::json::parse(json_file, nullptr, false);
    if (json.is_object()) times.ocr_chars = json.value("ocr_text", std::string()).size();
    std::error_code error;
    times.png_bytes = std::filesystem::file_size(home.save_dir() / (id + ".png"), error);
    return times;
}

// Wall time of a screenshot tool saving the whole screen to a file.
std::optional<double> tool_ms(const std::vector<std::string>& argv) {
    const auto start = std::chrono::steady_clock::now();
    auto child = ChildProcess::spawn(argv);
    if (!child) return std::nullopt;
    const std::optional<int> code = child->wait_exit(std::chrono::seconds(60));
    if (code != std::optional<int>(0)) return std::nullopt;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// --- region overlay: key press -> overlay window shown -> frozen screen drawn in it ----------

struct OverlayTimes {
    double shown_ms = -1;  // a window of the program covers the monitor
    double drawn_ms = -1;  // that window shows the frozen screen under its shade
};

// The opacity of the overlay page's shade over the frozen image.
constexpr double k_overlay_shade = 0.3;

std::optional<OverlayTimes> one_overlay(pid_t pid, const Bounds& monitor, const Bounds& sample,
                                        const RgbaImage& before) {
    const auto covers = [&] {
        for (const XWindowInfo& w : mapped_windows_of(pid)) {
            if (w.bounds.x == monitor.x && w.bounds.y == monitor.y && w.bounds.width == monitor.width &&
                w.bounds.height == monitor.height)
                return true;
        }
        return false;
    };
    OverlayTimes times;
    const Clock::time_point pressed = Clock::now();
    if (!press_keys("alt+shift+1")) return std::nullopt;
    const bool drawn = wait_until(
        [&] {
            if (times.shown_ms < 0 && covers()) times.shown_ms = ms_between(pressed, Clock::now());
            if (times.shown_ms < 0) return false;
            auto now = grab_screen(sample);
            if (!now || shaded_match(before, *now, k_overlay_shade) < 0.9) return false;
            times.drawn_ms = ms_between(pressed, Clock::now());
            return true;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(2));
    press_keys("Escape");
    wait_until([&] { return !covers(); }, std::chrono::seconds(20), std::chrono::milliseconds(20));
    if (!drawn) return std::nullopt;
    return times;
}

// A program of its own, so that its first overlay is the one a user meets first after start.
int run_overlay_latency(int width, int height, int runs) {
    ProgramHome home;
    auto run = ProgramRun::start(home);
    if (!run || !(*run)->wait_for_tray_icon()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    // The page settles after start-up before the first shortcut, as on a desktop in use.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Bounds monitor{0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    // Away from the hint at the top, the tray and the pointer near the bottom.
    const Bounds sample{width / 2 - 320, height / 2 - 160, 640, 320};
    auto before = grab_screen(sample);
    if (!before) {
        std::fprintf(stderr, "the screen cannot be read: %s\n", before.error().c_str());
        return 1;
    }
    std::printf("== %dx%d, region overlay (ms from the shortcut's xdotool start)\n", width, height);
    std::printf("%-5s %10s %10s %14s\n", "run", "shown", "drawn", "shown->drawn");
    for (int i = 0; i < runs; ++i) {
        const std::optional<OverlayTimes> times = one_overlay((*run)->pid(), monitor, sample, *before);
        if (!times) {
            std::fprintf(stderr, "overlay %d never showed the frozen screen\n%s\n", i + 1,
                         (*run)->log().c_str());
            return 1;
        }
        std::printf("%-5d %10.1f %10.1f %14.1f\n", i + 1, times->shown_ms, times->drawn_ms,
                    times->drawn_ms - times->shown_ms);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return 0;
}

// The overlay figures alone, on a desktop of their own: capture_e2e --size WxH --only overlay.
int run_overlay_only(int width, int height, int runs) {
    auto desktop = E2eDesktop::start(E2eDesktopOptions{.width = width, .height = height, .monitors = 1});
    if (!desktop) {
        std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
        return 1;
    }
    if (!show_dense_screen(width, height)) {
        std::fprintf(stderr, "the dense screen could not be shown\n");
        return 1;
    }
    move_pointer(width / 2, height - 40);
    return run_overlay_latency(width, height, runs);
}

int run_size(int width, int height, int runs) {
    auto desktop = E2eDesktop::start(E2eDesktopOptions{.width = width, .height = height, .monitors = 1});
    if (!desktop) {
        std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
        return 1;
    }
    if (!show_dense_screen(width, height)) {
        std::fprintf(stderr, "the dense screen could not be shown\n");
        return 1;
    }
    ProgramHome home;
    auto run = ProgramRun::start(home);
    if (!run || !(*run)->wait_for_tray_icon()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    move_pointer(width / 2, height - 40);
    std::printf("== %dx%d, screen mode, OCR and footer included (ms from the shortcut's xdotool start)\n",
                width, height);
    std::printf("%-5s %10s %10s %10s %10s %9s %10s\n", "run", "stage.png", "stage.json", "final.png",
                "pair", "ocr_chars", "png_bytes");
    for (int i = 0; i < runs; ++i) {
        const std::optional<CaptureTimes> times = one_capture(home, static_cast<std::size_t>(i));
        if (!times) {
            std::fprintf(stderr, "capture %d did not complete\n%s\n", i + 1, (*run)->log().c_str());
            return 1;
        }
        std::printf("%-5d %10.1f %10.1f %10.1f %10.1f %9zu %10ju\n", i + 1, times->stage_png_ms,
                    times->stage_json_ms, times->final_png_ms, times->pair_ms, times->ocr_chars,
                    times->png_bytes);
        std::fflush(stdout);
        // The preview settles before the next shortcut; the next capture closes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::printf("peak memory of the program: VmHWM %ld KiB\n", peak_resident_kib((*run)->pid()));

    TempDir tools;
    for (const auto& [name, argv] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"scrot", {"scrot", "--overwrite", (tools / "scrot.png").string()}},
             {"maim", {"maim", (tools / "maim.png").string()}}}) {
        std::printf("%-6s", name.c_str());
        for (int i = 0; i < runs; ++i) {
            const std::optional<double> ms = tool_ms(argv);
            if (ms)
                std::printf(" %8.1f", *ms);
            else
                std::printf(" %8s", "failed");
        }
        std::error_code error;
        std::printf("  ms (png_bytes %ju)\n",
                    std::filesystem::file_size(tools / (name + ".png"), error));
    }
    std::fflush(stdout);
    run.value().reset();
    return run_overlay_latency(width, height, runs);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    bool overlay_only = false;
    std::optional<std::pair<int, int>> size;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--only" && std::string(argv[i + 1]) == "overlay") overlay_only = true;
        if (key == "--size") {
            int w = 0;
            int h = 0;
            if (std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2 && w > 0 && h > 0) size = {w, h};
        }
    }
    if (size && overlay_only) return run_overlay_only(size->first, size->second, runs);
    if (size) return run_size(size->first, size->second, runs);
    // One desktop per process: the harness keeps its display connection for the process's life.
    int failed = 0;
    for (const char* each : {"1920x1080", "3840x2160"}) {
        auto child = ChildProcess::spawn(
            {std::filesystem::canonical("/proc/self/exe").string(), "--size", each, "--runs",
             std::to_string(runs)});
        if (!child || child->wait_exit(std::chrono::minutes(10)) != std::optional<int>(0)) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
