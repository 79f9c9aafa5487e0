// What every screen-capture layer answers: two monitors side by side in their fixed order, the pixels
// of a colour drawn there, windows front to back with their titles, processes, frames, minimized and
// always-on-top states, a window that vanishes after it was listed, and the pointer. The fake is
// scripted to the scene; the X11 layer sees real windows under a real window manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contract_support.h"
#include "fakes/fake_screen_capture.h"
#include "platform/linux/linux_screen_capture.h"
// Xlib last: its macros clash with GoogleTest's names.
#include "linux/x11_test_desktop.h"

namespace tavelmorn::contract {

using tavelmorn::testing::wait_until;
using ::testing::HasSubstr;

// Two monitors of 960 x 1080 side by side on one 1920 x 1080 screen.
constexpr Bounds k_left{0, 0, 960, 1080};
// Starts at x 960, the first column past k_left, so the two monitors share an edge and no pixel:
// 959 is the last left column and 960 the first right one. The xrandr geometry in
// linux_desktop_error and the scripted monitors of Fake both have to agree with these two frames.
constexpr Bounds k_right{960, 0, 960, 1080};

// One window as a test asks for it, in the same form for both environments. The frame is in
// desktop coordinates, not those of a monitor, and rgb is written as 0xRRGGBB.
struct WindowSpec {
    Bounds frame;
    std::uint32_t rgb = 0;
    std::string title;
};

// Touching edges count as inside, so a frame holds itself. The sums are made in 64 bits so that a
// position plus a size cannot wrap around.
bool inside(const Bounds& inner, const Bounds& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           std::int64_t{inner.x} + inner.width <= std::int64_t{outer.x} + outer.width &&
           std::int64_t{inner.y} + inner.height <= std::int64_t{outer.y} + outer.height;
}

// Halves round down: the frame {1200, 50, 200, 160} gives (1300, 130). Fake also uses this point
// to decide which monitor a window belongs to.
ScreenPoint centre(const Bounds& b) {
    return {static_cast<std::int32_t>(b.x + static_cast<std::int32_t>(b.width / 2)),
            static_cast<std::int32_t>(b.y + static_cast<std::int32_t>(b.height / 2))};
}

// Each cast keeps the low eight bits of the shifted value, so 0xFF2010 becomes FF, 20, 10. The
// alpha is fixed at FF, so a captured pixel equals this only when it is fully opaque.
std::array<std::uint8_t, 4> rgba_of(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb), 0xFF};
}

// Reads rows from the top with four bytes per pixel and no padding between rows. Outside the image
// the answer is empty, and an empty optional never equals a colour, so callers can compare the
// result directly without a check of their own.
std::optional<std::array<std::uint8_t, 4>> pixel_at(const RgbaImage& image, std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return std::nullopt;
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    // Guards against an image whose pixel buffer is shorter than its width and height promise.
    if (i + 4 > image.pixels.size()) return std::nullopt;
    return std::array<std::uint8_t, 4>{image.pixels[i], image.pixels[i + 1], image.pixels[i + 2],
                                       image.pixels[i + 3]};
}

// The scripted desktop: the scene is drawn into the monitors' images as a screen would show it.
class Fake {
  public:
    // The left monitor has to be added first, because open_window picks a monitor by its index.
    // Rendering here gives both monitors a black image before there are any windows.
    Fake() {
        m_fake.add_monitor(1, k_left);
        m_fake.add_monitor(2, k_right);
        render();
    }

    // An empty text means the scene is ready; the fixture's SetUp relies on that for both
    // environments.
    std::string setup_error() const { return ""; }
    ScreenCapture& capture() { return m_fake; }
    std::vector<std::uint32_t> monitor_ids() const { return {1, 2}; }

    // A new window in front of all others.
    std::expected<WindowHandle, std::string> open_window(const WindowSpec& spec) {
        fakes::FakeWindow window;
        // Handles start at 0x1000003E8, above the 32-bit range, so one cut down to 32 bits would
        // match no window. The counter only goes up, so a closed window's handle is not given out
        // again.
        window.handle = 0x1'0000'0000ULL + m_next_window++;
        window.pid = static_cast<std::uint32_t>(::getpid());
        window.app_name = "contract";
        window.title = spec.title;
        window.frame = spec.frame;
        // A window belongs to the monitor that holds its centre: the frame {1100, 300, 300, 200}
        // has its centre at x 1250, past 960, and so goes to the second one.
        window.monitor = m_fake.monitors[centre(spec.frame).x < k_right.x ? 0 : 1].handle;
        window.image = solid(spec.frame.width, spec.frame.height, spec.rgb);
        // render() paints from this map and not from window.image, so the colour has to be stored
        // before the call below; a missing entry would be created as 0 and painted black.
        m_colours[window.handle] = spec.rgb;
        // The list runs front to back, so index 0 is the foremost window.
        m_fake.windows.insert(m_fake.windows.begin(), window);
        render();
        return window.handle;
    }
    void raise(WindowHandle handle) {
        auto it = find(handle);
        // Moves the window to the front and shifts those before it back by one, keeping their
        // order: raising C in A, B, C, D gives C, A, B, D. The handle must be in the list, because
        // it + 1 has no meaning at the end.
        std::rotate(m_fake.windows.begin(), it, it + 1);
        render();
    }
    void minimize(WindowHandle handle) {
        // The window keeps its place in the list; only render() passes over it.
        find(handle)->minimized = true;
        render();
    }
    // Sets the flag alone: neither the order of the windows nor the pixels change, so nothing is
    // rendered again.
    void set_topmost(WindowHandle handle, bool topmost) { find(handle)->topmost = topmost; }
    void close(WindowHandle handle) {
        // The entry in m_colours stays behind, but is not read again because render() looks up
        // listed windows only.
        m_fake.windows.erase(find(handle));
        render();
    }
    void move_pointer(ScreenPoint point) { m_fake.cursor = point; }

  private:
    // Gives end() for a handle that is not listed. The callers use the result unchecked, so they
    // may pass only windows that are still open.
    std::vector<fakes::FakeWindow>::iterator find(WindowHandle handle) {
        return std::ranges::find(m_fake.windows, handle, &fakes::FakeWindow::handle);
    }
    static RgbaImage solid(std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
        RgbaImage image{width, height, {}};
        image.pixels.reserve(std::size_t{width} * height * 4);
        const auto rgba = rgba_of(rgb);
        for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
            image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
        return image;
    }
    // Black monitors with the windows that are not minimized painted back to front.
    void render() {
        for (fakes::FakeMonitor& monitor : m_fake.monitors) {
            // Each monitor is repainted from black, so closing, minimizing or raising a window
            // uncovers whatever lies behind it without tracking what changed.
            monitor.image = solid(monitor.frame.width, monitor.frame.height, 0x000000);
            // Reversed because the list is front to back: the foremost window is painted last and
            // covers the others.
            for (auto w = m_fake.windows.rbegin(); w != m_fake.windows.rend(); ++w) {
                if (w->minimized) continue;
                const auto rgba = rgba_of(m_colours[w->handle]);
                for (std::int64_t y = w->frame.y; y < std::int64_t{w->frame.y} + w->frame.height; ++y) {
                    for (std::int64_t x = w->frame.x; x < std::int64_t{w->frame.x} + w->frame.width; ++x) {
                        // Desktop coordinates become the monitor's own. A window column at x 1200
                        // is 240 on the right monitor, while on the left one it stays 1200, is
                        // past the width of 960 and is skipped. A window across the border is thus
                        // split between both images.
                        const std::int64_t mx = x - monitor.frame.x;
                        const std::int64_t my = y - monitor.frame.y;
                        if (mx < 0 || my < 0 || mx >= monitor.frame.width || my >= monitor.frame.height)
                            continue;
                        const std::size_t i = (static_cast<std::size_t>(my) * monitor.frame.width +
                                               static_cast<std::size_t>(mx)) *
                                              4;
                        std::ranges::copy(rgba,
                                          monitor.image.pixels.begin() + static_cast<std::ptrdiff_t>(i));
                    }
                }
            }
        }
    }

    fakes::FakeScreenCapture m_fake;
    std::map<WindowHandle, std::uint32_t> m_colours;
    std::uint64_t m_next_window = 1000;
};

// The shared test desktop split into the two monitors, with openbox managing the windows.
std::string linux_desktop_error() {
    // Made after the desktop, so that openbox ends before the display it runs on.
    struct Scene {
        // Keeps openbox's process object for as long as the scene lives; stays empty when an
        // earlier step failed.
        std::optional<tavelmorn::testing::ChildProcess> wm;
        std::string error;
    };
    // Being a static, the scene is built once per process, by the first Linux environment. Later
    // tests reuse the same desktop, and a failed setup is reported to each of them without another
    // try.
    static const Scene scene = [] {
        Scene made;
        made.error = desktop_error();
        if (!made.error.empty()) return made;
        // Each geometry reads pixels/millimetres for width and height, then the offset, so both
        // are 960 x 1080 pixels at x 0 and x 960. The output named screen goes to Left, and Right
        // is defined without one.
        for (const std::vector<std::string>& argv : {
                 std::vector<std::string>{"xrandr", "--setmonitor", "Left", "960/254x1080/286+0+0", "screen"},
                 std::vector<std::string>{"xrandr", "--setmonitor", "Right", "960/254x1080/286+960+0",
                                          "none"},
             }) {
            // run_ok answers with an error text, or with nothing when the command succeeded.
            if (auto e = tavelmorn::testing::run_ok(argv)) {
                made.error = *e;
                return made;
            }
        }
        // Started only after the split, so the window manager finds both monitors in place.
        auto started = tavelmorn::testing::start_openbox();
        if (!started) {
            made.error = started.error();
            return made;
        }
        made.wm.emplace(std::move(*started));
        return made;
    }();
    return scene.error;
}

// The real X11 scene. The constructor cannot fail a test by itself, so it keeps the reason in
// m_error; m_capture stays null in that case, and capture() may be called only when setup_error()
// is empty.
class Linux {
  public:
    Linux() : m_error(linux_desktop_error()) {
        if (!m_error.empty()) return;
        auto capture = linux_backend::LinuxScreenCapture::create();
        if (!capture) {
            m_error = capture.error();
            return;
        }
        m_capture = std::move(*capture);
    }

    const std::string& setup_error() const { return m_error; }
    ScreenCapture& capture() { return *m_capture; }
    // XRandR names its monitors by atoms.
    std::vector<std::uint32_t> monitor_ids() const {
        Display* display = XOpenDisplay(nullptr);
        // Atoms belong to the X server and not to a connection, so these numbers equal the ones
        // the capture layer sees over its own connection.
        std::vector<std::uint32_t> ids{static_cast<std::uint32_t>(XInternAtom(display, "Left", False)),
                                       static_cast<std::uint32_t>(XInternAtom(display, "Right", False))};
        XCloseDisplay(display);
        return ids;
    }

    // A window the window manager has taken on (framed and in its list).
    std::expected<WindowHandle, std::string> open_window(const WindowSpec& spec) {
        auto window = tavelmorn::testing::TestWindow::create({.x = spec.frame.x,
                                                              .y = spec.frame.y,
                                                              .width = spec.frame.width,
                                                              .height = spec.frame.height,
                                                              .rgb = spec.rgb,
                                                              .net_wm_name = spec.title});
        if (window == nullptr) return std::unexpected(std::string("no window"));
        Display* display = window->display();
        const Window id = window->id();
        // The window manager works in its own process and takes the window on some time after it
        // is created. Waiting here lets the later raise, minimize and state requests reach a
        // window it already manages.
        if (!wait_until([&] { return tavelmorn::testing::framed(display, id); }, k_wait))
            return std::unexpected(std::string("openbox did not frame the window"));
        // The handle is the client window's own id, not that of the frame openbox puts around it.
        const WindowHandle handle = id;
        // The map owns the window from here on; display and id were read before the move, which
        // leaves the local pointer null.
        m_windows[handle] = std::move(window);
        return handle;
    }
    void raise(WindowHandle handle) { m_windows.at(handle)->raise(); }
    void minimize(WindowHandle handle) { m_windows.at(handle)->iconify(); }
    void set_topmost(WindowHandle handle, bool topmost) {
        m_windows.at(handle)->change_state("_NET_WM_STATE_ABOVE", topmost);
    }
    // Destroys the X window but keeps its TestWindow object in the map until the environment ends.
    void close(WindowHandle handle) { m_windows.at(handle)->destroy(); }
    void move_pointer(ScreenPoint point) {
        // A failed command is recorded and the test goes on; an empty optional is the success
        // answer.
        EXPECT_EQ(tavelmorn::testing::run_ok(
                      {"xdotool", "mousemove", std::to_string(point.x), std::to_string(point.y)}),
                  std::nullopt);
    }

  private:
    std::string m_error;
    std::unique_ptr<linux_backend::LinuxScreenCapture> m_capture;
    // Declared last and so destroyed first: the windows go before the capture layer does.
    std::map<WindowHandle, std::unique_ptr<tavelmorn::testing::TestWindow>> m_windows;
};

// Common ground for the tests. GoogleTest builds a new fixture for each test, so every one starts
// with its own environment, while the desktop behind Linux is shared. The helpers turn failed
// queries into plain values, which lets wait_until simply ask again.
template <typename Environment>
class ScreenCaptureContract : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, which matters because capture()
    // of a Linux environment without a capture layer would dereference null.
    void SetUp() override { ASSERT_EQ(env.setup_error(), "") << "the scene could not be set up"; }

    WindowHandle open(const WindowSpec& spec) {
        auto window = env.open_window(spec);
        // The message is evaluated only when the expectation fails, which is also the only time
        // error() may be called. The test then goes on with handle 0.
        EXPECT_TRUE(window.has_value()) << window.error();
        return window.value_or(0);
    }
    // A listing that fails counts as an empty one, so position() answers -1 for it.
    std::vector<WindowHandle> windows() {
        return env.capture().list_windows().value_or(std::vector<WindowHandle>{});
    }
    // The place in the front-to-back list, -1 when not listed.
    long position(WindowHandle window) {
        // Kept in a local so that both iterators below come from the same vector; two calls of
        // windows() would give two.
        const std::vector<WindowHandle> list = windows();
        const auto it = std::ranges::find(list, window);
        return it == list.end() ? -1 : it - list.begin();
    }
    // Whether the monitor's image shows the colour at the desktop point.
    bool monitor_shows(MonitorHandle monitor, ScreenPoint point, std::uint32_t rgb) {
        auto frame = env.capture().monitor_frame(monitor);
        auto image = env.capture().capture_monitor(monitor);
        if (!frame || !image) return false;
        // The point is moved into the monitor's own coordinates: (1300, 130) on the right monitor
        // is read at (340, 130). Outside the image pixel_at is empty, and the comparison is false.
        return pixel_at(*image, point.x - frame->x, point.y - frame->y) == rgba_of(rgb);
    }

    Environment env;
};

using Environments = ::testing::Types<Fake, Linux>;
// Runs each test below once with Fake and once with Linux, so an expectation has to hold for both.
// Members are reached through this-> because the base class depends on the type parameter.
TYPED_TEST_SUITE(ScreenCaptureContract, Environments);

TYPED_TEST(ScreenCaptureContract, MonitorsComeInTheirFixedOrderWithIdsAndFrames) {
    ScreenCapture& capture = this->env.capture();
    auto monitors = capture.list_monitors();
    ASSERT_TRUE(monitors.has_value()) << monitors.error().message;
    ASSERT_EQ(monitors->size(), 2U);
    const std::vector<std::uint32_t> ids = this->env.monitor_ids();
    EXPECT_EQ(capture.monitor_id((*monitors)[0]).value(), ids[0]);
    EXPECT_EQ(capture.monitor_id((*monitors)[1]).value(), ids[1]);
    EXPECT_EQ(capture.monitor_frame((*monitors)[0]).value(), k_left);
    EXPECT_EQ(capture.monitor_frame((*monitors)[1]).value(), k_right);
    EXPECT_GT(capture.monitor_scale_factor((*monitors)[0]).value(), 0.0F);
    EXPECT_EQ(capture.list_monitors().value(), *monitors) << "the order is fixed";

    // The corners pin down that right and bottom edges are exclusive: column 959 is still left,
    // column 960 already right, and row 1079 is the last one.
    EXPECT_EQ(capture.monitor_at({0, 0}).value(), (*monitors)[0]);
    EXPECT_EQ(capture.monitor_at({959, 1079}).value(), (*monitors)[0]);
    EXPECT_EQ(capture.monitor_at({960, 0}).value(), (*monitors)[1]);
    EXPECT_EQ(capture.monitor_at({1919, 1079}).value(), (*monitors)[1]);
    // One point just past the right edge, one left of the desktop and one just below it. The error
    // has to quote the point, as in "(1920, 10)", negative numbers included.
    for (const ScreenPoint outside : {ScreenPoint{1920, 10}, ScreenPoint{-1, 5}, ScreenPoint{10, 1080}}) {
        auto none = capture.monitor_at(outside);
        ASSERT_FALSE(none.has_value()) << outside.x << ", " << outside.y;
        EXPECT_THAT(none.error().message,
                    HasSubstr("(" + std::to_string(outside.x) + ", " + std::to_string(outside.y) + ")"));
    }

    // A handle that names no monitor fails every query with a text.
    const MonitorHandle unknown = std::ranges::max(*monitors) + 0x10000;
    // Fatal, because error() on the next line may be read only when there is no value.
    ASSERT_FALSE(capture.monitor_frame(unknown).has_value());
    EXPECT_NE(capture.monitor_frame(unknown).error().message, "");
    EXPECT_FALSE(capture.capture_monitor(unknown).has_value());
}

TYPED_TEST(ScreenCaptureContract, AMonitorImageShowsTheColoursDrawnOnIt) {
    const MonitorHandle left = this->env.capture().list_monitors().value().at(0);
    const MonitorHandle right = this->env.capture().list_monitors().value().at(1);
    const WindowSpec red{.frame = {100, 200, 300, 150}, .rgb = 0xFF2010, .title = "red"};
    const WindowSpec blue{.frame = {1200, 50, 200, 160}, .rgb = 0x1030C0, .title = "blue"};
    this->open(red);
    this->open(blue);

    // Real windows are drawn some time after they are opened, so the colour is polled for up to
    // k_wait.
    EXPECT_TRUE(wait_until([&] { return this->monitor_shows(left, centre(red.frame), red.rgb); }, k_wait));
    EXPECT_TRUE(wait_until([&] { return this->monitor_shows(right, centre(blue.frame), blue.rgb); }, k_wait))
        << "a monitor's image is in its own coordinates";
    // The point (50, 50) lies outside the red frame, which starts at (100, 200). It is checked
    // once red has been seen, so a passing answer does not come from a screen not yet drawn.
    EXPECT_FALSE(this->monitor_shows(left, {50, 50}, red.rgb)) << "the colour stays where it was drawn";

    auto image = this->env.capture().capture_monitor(left);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->width, k_left.width);
    EXPECT_EQ(image->height, k_left.height);
    // Four bytes per pixel and no row padding: 960 x 1080 x 4 is 4147200.
    EXPECT_EQ(image->pixels.size(), std::size_t{k_left.width} * k_left.height * 4);
}

// The frames overlap between x 200 and 400 and y 150 and 300, so front and back make a visible
// difference on the screen.
TYPED_TEST(ScreenCaptureContract, WindowsComeFrontToBackAndARaisedOneComesFirst) {
    const WindowHandle back =
        this->open({.frame = {100, 100, 300, 200}, .rgb = 0x804020, .title = "Back window"});
    const WindowHandle front =
        this->open({.frame = {200, 150, 300, 200}, .rgb = 0x204080, .title = "Front window"});
    EXPECT_TRUE(wait_until([&] { return this->position(front) == 0; }, k_wait))
        << "the newest window is in front";
    // Also fails when the back window is missing, as its position would then be -1.
    EXPECT_GT(this->position(back), this->position(front));

    this->env.raise(back);
    EXPECT_TRUE(wait_until([&] { return this->position(back) == 0; }, k_wait))
        << "a raised window comes first";
    // Greater than 0 asks for two things at once: the window is still listed, and it is no longer
    // first.
    EXPECT_GT(this->position(front), 0);
}

TYPED_TEST(ScreenCaptureContract, AWindowAnswersItsTitleProcessFrameMonitorAndPixels) {
    ScreenCapture& capture = this->env.capture();
    // The title has letters outside ASCII, so a layer that mangles the encoding fails the
    // comparison. The frame lies wholly on the right monitor, which the monitor check below
    // expects.
    const WindowSpec spec{
        .frame = {1100, 300, 300, 200}, .rgb = 0x30A030, .title = "Akte Müller – Übersicht"};
    const WindowHandle window = this->open(spec);
    ASSERT_TRUE(wait_until([&] { return this->position(window) >= 0; }, k_wait));

    EXPECT_EQ(capture.window_title(window).value(), spec.title);
    EXPECT_EQ(capture.window_pid(window).value(), static_cast<std::uint32_t>(::getpid()));
    // Only a non-empty name is asked for, since each environment has its own; a failed query turns
    // into the empty text and fails too.
    EXPECT_NE(capture.window_app_name(window).value_or(""), "");
    EXPECT_FALSE(capture.window_minimized(window).value());
    EXPECT_FALSE(capture.window_topmost(window).value());
    // The frame holds the window, and any decorations a window manager draws around it.
    const Bounds frame = capture.window_frame(window).value();
    EXPECT_TRUE(inside(spec.frame, frame))
        << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;
    EXPECT_EQ(capture.window_monitor(window).value(), capture.list_monitors().value().at(1));

    // The window's own content, its colour in the middle.
    EXPECT_TRUE(wait_until(
        [&] {
            // Reads the middle of whatever size comes back, which for a bare 300 x 200 image is
            // (150, 100), well away from any border.
            auto image = capture.capture_window(window);
            return image && pixel_at(*image, image->width / 2, image->height / 2) == rgba_of(spec.rgb);
        },
        k_wait));
}

TYPED_TEST(ScreenCaptureContract, AMinimizedWindowStaysListedAndSaysSo) {
    ScreenCapture& capture = this->env.capture();
    const WindowHandle window =
        this->open({.frame = {50, 50, 200, 100}, .rgb = 0x506070, .title = "Minimize me"});
    ASSERT_TRUE(wait_until([&] { return this->position(window) >= 0; }, k_wait));
    EXPECT_FALSE(capture.window_minimized(window).value());

    this->env.minimize(window);
    // A failed query counts as not minimized yet, so it cannot end the wait early.
    EXPECT_TRUE(wait_until([&] { return capture.window_minimized(window).value_or(false); }, k_wait));
    EXPECT_GE(this->position(window), 0) << "the program decides about minimized windows itself";
}

TYPED_TEST(ScreenCaptureContract, AnAlwaysOnTopWindowSaysSoUntilItIsNoLonger) {
    ScreenCapture& capture = this->env.capture();
    const WindowHandle window = this->open({.frame = {60, 60, 200, 100}, .rgb = 0x607080, .title = "On top"});
    ASSERT_TRUE(wait_until([&] { return this->position(window) >= 0; }, k_wait));
    EXPECT_FALSE(capture.window_topmost(window).value());
    this->env.set_topmost(window, true);
    EXPECT_TRUE(wait_until([&] { return capture.window_topmost(window).value_or(false); }, k_wait));
    this->env.set_topmost(window, false);
    // The fallback is true here and false in the wait above: in both, a failed query means keep
    // waiting, so only a real answer satisfies the test.
    EXPECT_TRUE(wait_until([&] { return !capture.window_topmost(window).value_or(true); }, k_wait));
}

TYPED_TEST(ScreenCaptureContract,
           AWindowThatVanishesAfterTheListingFailsItsQueriesWithATextAndLeavesTheList) {
    ScreenCapture& capture = this->env.capture();
    const WindowHandle window =
        this->open({.frame = {300, 300, 200, 100}, .rgb = 0x405060, .title = "Closing"});
    ASSERT_TRUE(wait_until([&] { return this->position(window) >= 0; }, k_wait));

    this->env.close(window);
    // Asked right after closing, without a wait: the queries have to fail at once for a handle
    // that was valid when it was listed.
    auto image = capture.capture_window(window);
    ASSERT_FALSE(image.has_value());
    EXPECT_NE(image.error().message, "");
    // Both queries run before the loop starts, and share it because both answer with a text.
    for (const ScreenResult<std::string>& answer :
         {capture.window_title(window), capture.window_app_name(window)}) {
        ASSERT_FALSE(answer.has_value());
        EXPECT_NE(answer.error().message, "");
    }
    EXPECT_FALSE(capture.window_pid(window).has_value());
    EXPECT_FALSE(capture.window_frame(window).has_value());
    // The list is allowed to lag behind, as a window manager updates it in its own time, so this
    // check waits.
    EXPECT_TRUE(wait_until([&] { return this->position(window) == -1; }, k_wait));
}

TYPED_TEST(ScreenCaptureContract, TheCursorIsWhereThePointerWasMoved) {
    // One point on each monitor, in desktop coordinates: the first is expected as x 1234, not as
    // 274 within the right monitor. As the points differ, a pointer that stayed put after the
    // first move fails the second.
    for (const ScreenPoint point : {ScreenPoint{1234, 567}, ScreenPoint{3, 1001}}) {
        this->env.move_pointer(point);
        EXPECT_TRUE(wait_until(
            [&] {
                auto cursor = this->env.capture().cursor_position();
                return cursor && *cursor == point;
            },
            k_wait));
    }
}

}  // namespace tavelmorn::contract
