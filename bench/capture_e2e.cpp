// The whole program's screen capture, from the shortcut to the evidence pair on disk, on an Xvfb
// desktop of its own (openbox, an XEmbed tray, a D-Bus session), at 1920x1080 and at 3840x2160.
// The screen shows a dense two-column page in Chromium with accessibility on (drawn at scale 2 on
// the large screen), or, where Chromium cannot run or with --screen root, a dense screen drawn as
// the root window's background. Each capture is split into its steps by the modification times of
// the files it leaves (the stage image, the stage record, the final image after the OCR pass and
// the footer, the record), by the moment the preview window maps and by the moment the program
// takes the clipboard with the final image (the status line reports the capture then). In the same run: scrot
// and maim save the same screen; Tesseract's command-line tool reads the captured image; the words of the
// program's and the tool's OCR text are matched against the page's own text (the record's accessibility
// text); the program's memory idle, at its peak, between captures after 10 and after
// --many captures (100), and once it has given back what it keeps after a capture. A second
// program then opens the region overlay several times: key press -> overlay window shown -> frozen
// screen drawn in it.
//
// Not a test and not a Google Benchmark: it runs the real program for seconds per capture.
//   capture_e2e                       both sizes, each in a child process of its own
//   capture_e2e --size 1920x1080 [--runs N] [--many N] [--screen root|chromium]
//               [--heaptrack FILE]    the program's heap profiled from its first capture on
//   capture_e2e --size 1920x1080 --only overlay [--runs N]   the region overlay's figures alone
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
#include <X11/extensions/Xfixes.h>

namespace {

using namespace tavelmorn;
using namespace tavelmorn::testing;
using Clock = std::chrono::system_clock;

constexpr const char* k_preview_title = "Tavelmorn Screenshot";
constexpr const char* k_page_title = "Dense page - Chromium";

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

// A field of a process's status in kibibytes ("VmHWM", "VmRSS").
long status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

long peak_resident_kib(pid_t pid) {
    return status_kib(pid, "VmHWM");
}

long resident_kib(pid_t pid) {
    return status_kib(pid, "VmRSS");
}

// Sees the clipboard change hands: a connection of its own that the server tells of every new
// owner of CLIPBOARD.
class ClipboardWatch {
  public:
    ClipboardWatch() : m_display(XOpenDisplay(nullptr)) {
        if (m_display == nullptr) return;
        int event_base = 0;
        int error_base = 0;
        if (!XFixesQueryExtension(m_display, &event_base, &error_base)) return;
        m_notify = event_base + XFixesSelectionNotify;
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display),
                                   XInternAtom(m_display, "CLIPBOARD", False),
                                   XFixesSetSelectionOwnerNotifyMask);
        XSync(m_display, False);
    }
    ~ClipboardWatch() {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    ClipboardWatch(const ClipboardWatch&) = delete;
    ClipboardWatch& operator=(const ClipboardWatch&) = delete;

    // Whether a new owner took the clipboard since the last call.
    bool taken() {
        if (m_display == nullptr || m_notify < 0) return false;
        bool seen = false;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == m_notify && reinterpret_cast<XFixesSelectionNotifyEvent&>(event).owner != 0)
                seen = true;
        }
        return seen;
    }

  private:
    Display* m_display;
    int m_notify = -1;
};

struct CaptureTimes {
    double stage_png_ms = 0;   // shortcut -> stage image written (pixels taken, encoded)
    double stage_json_ms = 0;  // -> stage record written
    double preview_ms = -1;    // -> the preview window mapped
    double final_png_ms = 0;   // -> final image written (OCR pass, footer drawn, encoded)
    double pair_ms = 0;        // -> record written: the pair is complete
    double clipboard_ms = -1;  // -> the program took the clipboard with the final image
    std::size_t ocr_chars = 0;
    std::uintmax_t png_bytes = 0;
};

// Whether the program's preview window is mapped now.
bool preview_mapped(pid_t pid) {
    for (const XWindowInfo& window : mapped_windows_of(pid)) {
        if (window.title == k_preview_title) return true;
    }
    return false;
}

// Closes the preview as its user would, and waits until it is gone, so that the next capture and
// the memory figures start from the tray alone.
void close_preview(pid_t pid) {
    for (const XWindowInfo& window : mapped_windows_of(pid)) {
        if (window.title == k_preview_title) request_window_close(window.id);
    }
    wait_until([&] { return !preview_mapped(pid); }, std::chrono::seconds(10), std::chrono::milliseconds(20));
}

std::optional<CaptureTimes> one_capture(const ProgramHome& home, std::size_t done_before, pid_t pid = -1) {
    ClipboardWatch clipboard_watch;
    (void)clipboard_watch.taken();
    const Clock::time_point pressed = Clock::now();
    if (!press_keys("alt+shift+3")) return std::nullopt;
    // Stage files are gone once the pair is saved, so they are seen while the capture runs.
    std::optional<Clock::time_point> stage_png;
    std::optional<Clock::time_point> stage_json;
    std::optional<Clock::time_point> preview;
    std::optional<Clock::time_point> clipboard;
    const auto watch_clipboard = [&] {
        if (!clipboard && clipboard_watch.taken()) clipboard = Clock::now();
        return clipboard.has_value();
    };
    const bool saved = wait_until(
        [&] {
            watch_clipboard();
            if (pid > 0 && !preview && preview_mapped(pid)) preview = Clock::now();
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
    // The clipboard is taken after the pair is written.
    wait_until(watch_clipboard, std::chrono::seconds(10), std::chrono::milliseconds(1));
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
    times.preview_ms = preview ? ms_between(pressed, *preview) : -1;
    times.final_png_ms = ms_between(pressed, *final_png);
    times.pair_ms = ms_between(pressed, *record);
    times.clipboard_ms = clipboard ? ms_between(pressed, *clipboard) : -1;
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

// The dense page: a folder list beside two columns of paragraphs, German and English, as a mail
// client or a web page shows them.
std::string dense_page_html() {
    const std::vector<std::string> sentences = dense_screen_sentences();
    std::string html = R"(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Dense page</title><style>
body { margin: 0; font: 14px "DejaVu Sans", sans-serif; color: #1e1e1e; background: #fff; display: flex; }
nav { width: 200px; padding: 16px 20px; background: #eef0f4; min-height: 100vh; }
nav div { line-height: 30px; }
main { flex: 1; display: grid; grid-template-columns: 1fr 1fr; column-gap: 40px; padding: 16px 40px; }
h2 { font-size: 17px; margin: 10px 0 8px; }
p { margin: 0; line-height: 22px; }
</style></head><body><nav>)";
    const char* folders[] = {"Posteingang", "Inbox",    "Entwürfe", "Sent items", "Archiv",
                             "Spam",        "Kontakte", "Calendar", "Aufgaben",   "Settings"};
    for (int i = 0; i < 30; ++i)
        html += "<div>" + std::string(folders[i % 10]) + " (" + std::to_string(3 + i * 7 % 40) + ")</div>";
    html += "</nav><main>";
    std::size_t next = 0;
    for (int column = 0; column < 2; ++column) {
        html += "<section>";
        for (int block = 0; block < 5; ++block) {
            html += "<h2>" + std::string(column == 0 ? "Abschnitt " : "Section ") +
                    std::to_string(block + 1 + column * 10) + "</h2>";
            for (int line = 0; line < 8; ++line)
                html += "<p>" + sentences[next++ % sentences.size()] + "</p>";
        }
        html += "</section>";
    }
    return html + "</main></body></html>\n";
}

// Chromium showing the dense page over the whole screen with its accessibility tree on the bus;
// none when it cannot run here.
std::optional<ChildProcess> show_dense_page(const TempDir& folder, int width, int height) {
    write_file(folder / "page.html", dense_page_html());
    const int scale = height >= 2000 ? 2 : 1;
    auto browser = start_accessible_chromium(
        folder / "profile", folder / "page.html",
        {"--force-device-scale-factor=" + std::to_string(scale), "--window-position=0,0",
         "--window-size=" + std::to_string(width / scale) + "," + std::to_string(height / scale)});
    if (!browser) return std::nullopt;
    const pid_t pid = browser->pid();
    const bool shown = wait_until(
        [&] {
            for (const XWindowInfo& w : mapped_windows_of(pid))
                if (w.title == k_page_title) return true;
            return !browser->running();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    if (!shown || !browser->running()) return std::nullopt;
    // Painted, and the renderer's tree on the accessibility bus, a little after the window maps.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return std::move(*browser);
}

// The words of a text: runs of letters and digits, lower-cased byte-wise (umlauts stay as they are).
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80) {
            word.push_back(static_cast<char>(std::tolower(u)));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The share of the reference's words that the OCR text holds, each word counted as often as it
// occurs (a word the OCR text holds twice covers two occurrences).
double word_recall(const std::string& reference, const std::string& ocr) {
    std::map<std::string, int> found;
    for (std::string& word : words_of(ocr)) ++found[std::move(word)];
    const std::vector<std::string> wanted = words_of(reference);
    if (wanted.empty()) return -1;
    std::size_t hits = 0;
    for (const std::string& word : wanted) {
        auto it = found.find(word);
        if (it != found.end() && it->second > 0) {
            --it->second;
            ++hits;
        }
    }
    return static_cast<double>(hits) / static_cast<double>(wanted.size());
}

// The newest evidence pair's record and its image without the footer, written as a PNG file.
struct SavedShot {
    nlohmann::json record;
    std::filesystem::path capture_png;
};
std::optional<SavedShot> newest_shot(const ProgramHome& home, const TempDir& into, int width, int height) {
    std::string id;
    Clock::time_point newest{};
    for (const std::string& candidate : evidence_ids(home.save_dir())) {
        const auto time = modified_at(home.save_dir() / (candidate + ".json"));
        if (time && *time >= newest) {
            newest = *time;
            id = candidate;
        }
    }
    if (id.empty()) return std::nullopt;
    std::ifstream json_file(home.save_dir() / (id + ".json"));
    SavedShot shot{.record = nlohmann::json::parse(json_file, nullptr, false),
                   .capture_png = into / "capture.png"};
    const std::string bytes = read_file(home.save_dir() / (id + ".png"));
    auto image =
        decode_png_rgba8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!image) return std::nullopt;
    const std::vector<std::uint8_t> png = png_of(
        crop(*image, Bounds{0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}));
    write_file(shot.capture_png, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    return shot;
}

// Tesseract's command-line tool on an image, as a user runs it: its wall time and its text.
std::optional<std::pair<double, std::string>> tesseract_cli(const std::filesystem::path& image,
                                                            const TempDir& into) {
    const auto start = std::chrono::steady_clock::now();
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto child = ChildProcess::spawn(
        {"tesseract", image.string(), (into / "cli").string(), "-l", "deu+eng", "--psm", "3"},
        SpawnOptions{.stderr_fd = null_fd});
    if (null_fd >= 0) ::close(null_fd);
    if (!child || child->wait_exit(std::chrono::seconds(120)) != std::optional<int>(0)) return std::nullopt;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return std::pair{ms, read_file(into / "cli.txt")};
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct RunOptions {
    int runs = 3;
    int many = 100;
    bool chromium = true;
    std::string heaptrack;
};

// Heaptrack attached to the running program until it is destroyed.
std::optional<ChildProcess> attach_heaptrack(pid_t pid, const std::string& file) {
    if (file.empty()) return std::nullopt;
    auto tracker = ChildProcess::spawn({"heaptrack", "-o", file, "-p", std::to_string(pid)});
    if (!tracker) return std::nullopt;
    // It attaches through the debugger, which takes a few seconds.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    return std::move(*tracker);
}

// The resident memory once the program has had time to give back what it keeps after a capture.
long settled_kib(pid_t pid) {
    std::this_thread::sleep_for(std::chrono::seconds(25));
    return resident_kib(pid);
}

// The captures after the timed ones, one after another as a user takes them (the preview closed
// after each), with the resident memory between them after the 10th and the last: at once, and
// once the program has given back what it keeps after a capture. The growth is taken between the
// two settled figures, so that the instances kept for captures in a row do not count as growth.
bool memory_between_captures(const ProgramHome& home, ProgramRun& run, int done, int many) {
    long at_10 = -1;
    long settled_10 = -1;
    for (int i = done; i < many; ++i) {
        if (!one_capture(home, static_cast<std::size_t>(i), run.pid())) {
            std::fprintf(stderr, "capture %d did not complete\n", i + 1);
            return false;
        }
        close_preview(run.pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (i + 1 == 10) {
            at_10 = resident_kib(run.pid());
            settled_10 = settled_kib(run.pid());
        }
    }
    const long at_many = resident_kib(run.pid());
    const long settled_many = settled_kib(run.pid());
    std::printf(
        "memory between captures (VmRSS): after 10: %ld KiB at once, %ld KiB 25 s later; after %d: %ld KiB "
        "at "
        "once, %ld KiB 25 s later\n",
        at_10, settled_10, many, at_many, settled_many);
    std::printf("growth from the 10th to the %dth capture (25 s after each): %.1f MB\n", many,
                static_cast<double>(settled_many - settled_10) / 1024.0);
    return true;
}

int run_size(int width, int height, const RunOptions& options) {
    auto desktop = E2eDesktop::start(E2eDesktopOptions{.width = width, .height = height, .monitors = 1});
    if (!desktop) {
        std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
        return 1;
    }
    TempDir page;
    std::optional<ChildProcess> browser;
    if (options.chromium) browser = show_dense_page(page, width, height);
    if (!browser && !show_dense_screen(width, height)) {
        std::fprintf(stderr, "the dense screen could not be shown\n");
        return 1;
    }
    ProgramHome home;
    auto run = ProgramRun::start(home);
    if (!run || !(*run)->wait_for_tray_icon()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    const pid_t pid = (*run)->pid();
    move_pointer(width / 2, height - 40);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long idle_kib = resident_kib(pid);
    std::optional<ChildProcess> tracker = attach_heaptrack(pid, options.heaptrack);
    std::printf("== %dx%d, screen mode, %s, OCR and footer included (ms from the shortcut's xdotool start)\n",
                width, height, browser ? "Chromium page" : "root window drawing");
    std::printf("%-5s %10s %10s %10s %10s %10s %10s %9s %10s\n", "run", "stage.png", "stage.json", "preview",
                "final.png", "pair", "clipboard", "ocr_chars", "png_bytes");
    std::vector<double> stage_ms;
    std::vector<double> preview_ms;
    std::vector<double> pair_ms;
    std::vector<double> clipboard_ms;
    for (int i = 0; i < options.runs; ++i) {
        const std::optional<CaptureTimes> times = one_capture(home, static_cast<std::size_t>(i), pid);
        if (!times) {
            std::fprintf(stderr, "capture %d did not complete\n%s\n", i + 1, (*run)->log().c_str());
            return 1;
        }
        std::printf("%-5d %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %9zu %10ju\n", i + 1, times->stage_png_ms,
                    times->stage_json_ms, times->preview_ms, times->final_png_ms, times->pair_ms,
                    times->clipboard_ms, times->ocr_chars, times->png_bytes);
        std::fflush(stdout);
        stage_ms.push_back(times->stage_json_ms);
        preview_ms.push_back(times->preview_ms);
        pair_ms.push_back(times->pair_ms);
        clipboard_ms.push_back(times->clipboard_ms);
        close_preview(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    const long peak_kib = peak_resident_kib(pid);

    TempDir tools;
    std::vector<double> scrot_ms;
    for (const auto& [name, argv] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"scrot", {"scrot", "--overwrite", (tools / "scrot.png").string()}},
             {"maim", {"maim", (tools / "maim.png").string()}}}) {
        std::printf("%-6s", name.c_str());
        for (int i = 0; i < options.runs; ++i) {
            const std::optional<double> ms = tool_ms(argv);
            if (ms) {
                std::printf(" %8.1f", *ms);
                if (name == "scrot") scrot_ms.push_back(*ms);
            } else {
                std::printf(" %8s", "failed");
            }
        }
        std::error_code error;
        std::printf("  ms (png_bytes %ju)\n", std::filesystem::file_size(tools / (name + ".png"), error));
    }

    // The command-line tool on the very image the program recognised.
    const std::optional<SavedShot> shot = newest_shot(home, tools, width, height);
    std::vector<double> cli_ms;
    std::string cli_text;
    for (int i = 0; shot && i < options.runs; ++i) {
        if (auto cli = tesseract_cli(shot->capture_png, tools)) {
            cli_ms.push_back(cli->first);
            cli_text = std::move(cli->second);
        }
    }
    const std::string page_text = shot ? shot->record.value("a11y_text", std::string()) : std::string();
    const std::string ocr_text = shot ? shot->record.value("ocr_text", std::string()) : std::string();
    const double cli = median(cli_ms);
    const double pair = median(pair_ms);
    std::printf(
        "medians: shortcut -> stage pair %.0f ms, -> preview %.0f ms, -> evidence pair %.0f ms, -> clipboard "
        "%.0f ms; scrot %.0f ms; tesseract command line %.0f ms\n",
        median(stage_ms), median(preview_ms), pair, median(clipboard_ms), median(scrot_ms), cli);
    std::printf("evidence pair / command line: %.2f\n", cli > 0 ? pair / cli : -1.0);
    if (page_text.empty()) {
        std::printf("word recall: no page text in the record (%s)\n",
                    shot ? shot->record.value("a11y_reason", std::string("?")).c_str() : "no record");
    } else {
        std::printf("word recall against the page's own text: program %.3f, command line %.3f (%zu words)\n",
                    word_recall(page_text, ocr_text), word_recall(page_text, cli_text),
                    words_of(page_text).size());
    }
    std::printf("memory of the program: idle VmRSS %ld KiB, peak VmHWM %ld KiB\n", idle_kib, peak_kib);
    std::fflush(stdout);
    if (options.many > options.runs && !memory_between_captures(home, **run, options.runs, options.many))
        return 1;
    std::fflush(stdout);
    run.value().reset();
    return run_overlay_latency(width, height, options.runs);
}

}  // namespace

int main(int argc, char** argv) {
    RunOptions options;
    bool overlay_only = false;
    std::optional<std::pair<int, int>> size;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--runs") options.runs = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--many") options.many = std::max(0, std::atoi(argv[i + 1]));
        if (key == "--screen") options.chromium = std::string(argv[i + 1]) != "root";
        if (key == "--heaptrack") options.heaptrack = argv[i + 1];
        if (key == "--only" && std::string(argv[i + 1]) == "overlay") overlay_only = true;
        if (key == "--size") {
            int w = 0;
            int h = 0;
            if (std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2 && w > 0 && h > 0) size = {w, h};
        }
    }
    if (size && overlay_only) return run_overlay_only(size->first, size->second, options.runs);
    if (size) return run_size(size->first, size->second, options);
    // One desktop per process: the harness keeps its display connection for the process's life.
    int failed = 0;
    for (const char* each : {"1920x1080", "3840x2160"}) {
        auto child = ChildProcess::spawn({std::filesystem::canonical("/proc/self/exe").string(), "--size",
                                          each, "--runs", std::to_string(options.runs), "--many",
                                          std::to_string(options.many), "--screen",
                                          options.chromium ? "chromium" : "root"});
        if (!child || child->wait_exit(std::chrono::minutes(40)) != std::optional<int>(0)) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
