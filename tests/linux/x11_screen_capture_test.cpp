// The X11 screen-capture layer on a private Xvfb display without a window manager: two monitors on one
// screen, windows of the test's own with known colours and properties, and windows that vanish while
// they are read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "desktop_suite.h"
#include "platform/linux/linux_screen_capture.h"
// Xlib last: its macros clash with GoogleTest's names.
#include "x11_test_desktop.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::DesktopSuite;
using tavelmorn::testing::TestWindow;
using tavelmorn::testing::TestWindowOptions;
using ::testing::HasSubstr;

// The pixels are read as four bytes each, row after row with no padding between rows. In an image
// 960 wide, pixel (100, 200) starts at (200 * 960 + 100) * 4 = 768400. There is no range check, so
// callers must stay inside the image.
std::array<std::uint8_t, 4> pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * image.width + x) * 4;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

// Turns a TestWindowOptions colour into the byte order of pixel_at: 0xFF2010 becomes FF, 20, 10
// and an alpha of FF. A comparison with it therefore also demands an opaque pixel.
std::array<std::uint8_t, 4> rgba_of(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb), 0xFF};
}

// An image with no pixels gives true, so the caller has to check the size separately.
bool all_pixels(const RgbaImage& image, std::uint32_t rgb) {
    const std::array<std::uint8_t, 4> want = rgba_of(rgb);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (pixel_at(image, x, y) != want) return false;
        }
    }
    return true;
}

// Atoms belong to the server, not to a connection, so the number found over this short-lived
// connection is the same one the capture code sees. Passing False creates the atom if the name is
// not known yet.
std::uint32_t atom_id(const char* name) {
    Display* display = XOpenDisplay(nullptr);
    const Atom atom = XInternAtom(display, name, False);
    XCloseDisplay(display);
    return static_cast<std::uint32_t>(atom);
}

// The monitor layout is made once and shared by the whole suite, while the capture object is new
// for each test. Whatever a test changes on the display (monitors, root properties) stays for the
// tests after it unless the test puts it back.
class X11ScreenCapture : public DesktopSuite<X11ScreenCapture> {
  protected:
    static void SetUpTestSuite() {
        if (!start_desktop()) return;
        // One 1920 x 1080 screen shown as two monitors side by side.
        for (const std::vector<std::string>& argv : {
                 // The geometry reads width in pixels/millimetres x height in pixels/millimetres +
                 // offset. 960 pixels on 254 mm is 96 dpi. The output named "screen" goes to the
                 // left monitor, and the right one is made without any output.
                 std::vector<std::string>{"xrandr", "--setmonitor", "Left", "960/254x1080/286+0+0", "screen"},
                 std::vector<std::string>{"xrandr", "--setmonitor", "Right", "960/254x1080/286+960+0",
                                          "none"},
             }) {
            if (auto error = tavelmorn::testing::run_ok(argv)) {
                // This static function runs before any test body, so the error text is kept in a
                // static member instead of being asserted here. The return skips the second
                // monitor if the first could not be made.
                s_setup_error = *error;
                return;
            }
        }
    }
    void SetUp() override {
        DesktopSuite::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so without this
        // check the capture would be created even though the setup had failed.
        if (HasFatalFailure()) return;
        auto capture = LinuxScreenCapture::create();
        ASSERT_TRUE(capture.has_value()) << capture.error();
        m_capture = std::move(*capture);
    }

    // The caller owns the window, and it leaves the screen when the pointer is dropped, so tests
    // keep the result in a local even when they never use it again. A later window is mapped above
    // the earlier ones. The check is EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    static std::unique_ptr<TestWindow> window(const TestWindowOptions& options) {
        auto w = TestWindow::create(options);
        EXPECT_NE(w, nullptr);
        return w;
    }

    // A failed listing is recorded as a test failure and gives an empty list, so the calling test
    // goes on.
    std::vector<WindowHandle> windows() {
        auto list = m_capture->list_windows();
        EXPECT_TRUE(list.has_value()) << (list ? "" : list.error().message);
        return list ? *list : std::vector<WindowHandle>{};
    }

    std::unique_ptr<LinuxScreenCapture> m_capture;
};

TEST_F(X11ScreenCapture, ListsTheMonitorsOfTheSplitScreenLeftToRightWithTheirNameIds) {
    auto monitors = m_capture->list_monitors();
    ASSERT_TRUE(monitors.has_value()) << monitors.error().message;
    ASSERT_EQ(monitors->size(), 2U);
    // The id of a monitor is the atom of its name, not its position in the list.
    EXPECT_EQ(m_capture->monitor_id((*monitors)[0]).value(), atom_id("Left"));
    EXPECT_EQ(m_capture->monitor_id((*monitors)[1]).value(), atom_id("Right"));
    EXPECT_EQ(m_capture->monitor_frame((*monitors)[0]).value(), (Bounds{0, 0, 960, 1080}));
    EXPECT_EQ(m_capture->monitor_frame((*monitors)[1]).value(), (Bounds{960, 0, 960, 1080}));

    // Monitor edges are half open: x = 959 is the last column of the left monitor and x = 960 the
    // first of the right one. The last column of the screen is 1919, so x = 1920 below hits no
    // monitor.
    EXPECT_EQ(m_capture->monitor_at({959, 1079}).value(), (*monitors)[0]);
    EXPECT_EQ(m_capture->monitor_at({960, 0}).value(), (*monitors)[1]);
    auto outside = m_capture->monitor_at({1920, 10});
    ASSERT_FALSE(outside.has_value());
    EXPECT_THAT(outside.error().message, HasSubstr("(1920, 10)"));
}

TEST_F(X11ScreenCapture, AMonitorThatWasRemovedIsGoneAndTheOthersKeepTheirIds) {
    // The extra monitor overlaps the top left corner of Left. It is deleted again below, which
    // also brings back the layout the other tests count on.
    ASSERT_EQ(tavelmorn::testing::run_ok({"xrandr", "--setmonitor", "Extra", "200/50x100/25+0+0", "none"}),
              std::nullopt);
    auto before = m_capture->list_monitors().value();
    ASSERT_EQ(before.size(), 3U);
    ASSERT_EQ(tavelmorn::testing::run_ok({"xrandr", "--delmonitor", "Extra"}), std::nullopt);

    // The atom outlives the monitor that was named by it, so this is a well-formed id with no
    // monitor behind it any more.
    const MonitorHandle extra = atom_id("Extra");
    auto frame = m_capture->monitor_frame(extra);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().message, "the monitor is no longer connected");
    EXPECT_FALSE(m_capture->capture_monitor(extra).has_value());
    auto after = m_capture->list_monitors().value();
    EXPECT_EQ(after, (std::vector<MonitorHandle>{atom_id("Left"), atom_id("Right")}));
}

TEST_F(X11ScreenCapture, ScaleFactorFollowsXftDpiOfTheRootResources) {
    Display* display = XOpenDisplay(nullptr);
    const Window root = DefaultRootWindow(display);
    const Atom resources = XInternAtom(display, "RESOURCE_MANAGER", False);
    const MonitorHandle left = atom_id("Left");
    // A null text stands for the property being absent, which is a different state from an
    // unreadable value. The scale is the dpi divided by 96, so 144 gives 1.5. Both 1.0 and 1.5 are
    // exact in a float, so they can be compared with ==.
    struct Case {
        const char* resources;
        float scale;
    };
    for (const Case& c : {Case{nullptr, 1.0F}, Case{"Xft.dpi:\t144\n", 1.5F}, Case{"Xft.dpi: 96\n", 1.0F},
                          Case{"Xft.dpi: nonsense\n", 1.0F}}) {
        if (c.resources == nullptr) {
            XDeleteProperty(display, root, resources);
        } else {
            XChangeProperty(display, root, resources, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(c.resources),
                            static_cast<int>(std::strlen(c.resources)));
        }
        // Makes sure the server has applied the change before the capture code asks, since
        // requests of different connections have no fixed order otherwise.
        XSync(display, False);
        EXPECT_EQ(m_capture->monitor_scale_factor(left).value(), c.scale)
            << (c.resources ? c.resources : "unset");
    }
    // A property on the root window does not go away with this test, and a leftover value would
    // change the scale seen by later tests.
    XDeleteProperty(display, root, resources);
    XCloseDisplay(display);
}

// A settings manager's values win over the root resources while it runs, and count no more once
// its window is gone.
TEST_F(X11ScreenCapture, ScaleFactorFollowsTheXsettingsManagerWhileItRuns) {
    Display* display = XOpenDisplay(nullptr);
    const Window root = DefaultRootWindow(display);
    const Atom resources = XInternAtom(display, "RESOURCE_MANAGER", False);
    const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
    const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
    const MonitorHandle left = atom_id("Left");
    const char* xft_144 = "Xft.dpi: 144\n";
    // 144 dpi gives 1.5, which differs from both scales the manager announces below, so each
    // result shows which source was used.
    XChangeProperty(display, root, resources, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(xft_144), static_cast<int>(std::strlen(xft_144)));
    // Little-endian XSETTINGS with one integer setting: byte order, serial, count, then type,
    // name length, name padded to four bytes, last-change serial and value.
    const auto one_integer = [](const std::string& name, std::uint32_t value) {
        // These 14 bytes end with the type and its padding byte. The two length bytes that follow
        // bring the header to 16, so the name starts on a multiple of four. The high length byte
        // is fixed at 0, which limits names to 255 characters.
        std::vector<unsigned char> bytes{0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
        bytes.push_back(static_cast<unsigned char>(name.size()));
        bytes.push_back(0);
        bytes.insert(bytes.end(), name.begin(), name.end());
        // Rounds up to a multiple of four: 16 + 7 bytes for "Xft/DPI" are 23 and become 24.
        bytes.resize((bytes.size() + 3) & ~std::size_t{3}, 0);
        bytes.insert(bytes.end(), {0, 0, 0, 0});
        // Lowest byte first: 120 * 1024 = 0x1E000 is written as 00 E0 01 00.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        return bytes;
    };
    struct Case {
        const char* what;
        std::string name;
        std::uint32_t value;
        float scale;
    };
    // Xft/DPI counts in 1/1024 dpi, so 120 * 1024 means 120 dpi, and 120 / 96 = 1.25. The window
    // scaling factor is the scale itself.
    for (const Case& c : {Case{"Xft/DPI of 120 dpi", "Xft/DPI", 120 * 1024, 1.25F},
                          Case{"a window scale of 2", "Gdk/WindowScalingFactor", 2, 2.0F}}) {
        SCOPED_TRACE(c.what);
        // The window is never mapped. It exists to carry the settings property and to own the
        // selection.
        const Window manager = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        const std::vector<unsigned char> bytes = one_integer(c.name, c.value);
        XChangeProperty(display, manager, settings, settings, 8, PropModeReplace, bytes.data(),
                        static_cast<int>(bytes.size()));
        // The selection is taken after the property is written, so whoever finds the owner finds
        // its settings too.
        XSetSelectionOwner(display, selection, manager, CurrentTime);
        XSync(display, False);
        EXPECT_EQ(m_capture->monitor_scale_factor(left).value(), c.scale);
        // The server clears a selection when its owner window is destroyed, so the scale falls
        // back to the 144 dpi of the root resources.
        XDestroyWindow(display, manager);
        XSync(display, False);
        EXPECT_EQ(m_capture->monitor_scale_factor(left).value(), 1.5F) << "the manager is gone";
    }
    XDeleteProperty(display, root, resources);
    XCloseDisplay(display);
}

TEST_F(X11ScreenCapture, MonitorImagesShowTheWindowsOnThemInTheirColours) {
    auto red = window({.x = 100, .y = 200, .width = 300, .height = 150, .rgb = 0xFF2010});
    auto blue = window({.x = 1200, .y = 50, .width = 100, .height = 100, .rgb = 0x1030C0});
    const MonitorHandle left = atom_id("Left");
    const MonitorHandle right = atom_id("Right");

    // The same pixels through the shared segment (twice, so the kept segment is reused) and
    // through the socket.
    std::vector<RgbaImage> lefts;
    // Without this check the comparison at the end could compare two socket grabs and prove
    // nothing about shared memory.
    ASSERT_EQ(m_capture->grab_path(), GrabPath::SharedMemory);
    for (int round = 0; round < 2; ++round) {
        auto image = m_capture->capture_monitor(left);
        ASSERT_TRUE(image.has_value()) << image.error().message;
        lefts.push_back(std::move(*image));
    }
    auto socket = LinuxScreenCapture::create().value();
    socket->force_socket_grabs();
    ASSERT_EQ(socket->grab_path(), GrabPath::Socket);
    lefts.push_back(socket->capture_monitor(left).value());

    // The red window covers x from 100 to 399 and y from 200 to 349. Its first and last pixels are
    // tested together with the ones diagonally just outside, which catches an offset of one in
    // either direction.
    for (const RgbaImage& image : lefts) {
        ASSERT_EQ(image.width, 960U);
        ASSERT_EQ(image.height, 1080U);
        ASSERT_EQ(image.pixels.size(), 960U * 1080U * 4U);
        EXPECT_EQ(pixel_at(image, 100, 200), rgba_of(0xFF2010));
        EXPECT_EQ(pixel_at(image, 399, 349), rgba_of(0xFF2010));
        EXPECT_NE(pixel_at(image, 400, 350), rgba_of(0xFF2010));
        EXPECT_NE(pixel_at(image, 99, 199), rgba_of(0xFF2010));
    }
    EXPECT_EQ(lefts[0], lefts[1]);
    EXPECT_EQ(lefts[0], lefts[2]);

    // The right monitor in its own coordinates, and a size change of the grab after the left one.
    auto right_image = m_capture->capture_monitor(right);
    ASSERT_TRUE(right_image.has_value()) << right_image.error().message;
    // Screen coordinates minus the monitor's left edge: 1200 - 960 = 240.
    EXPECT_EQ(pixel_at(*right_image, 1200 - 960, 50), rgba_of(0x1030C0));
    EXPECT_EQ(pixel_at(*right_image, 1299 - 960, 149), rgba_of(0x1030C0));
    EXPECT_NE(pixel_at(*right_image, 1300 - 960, 150), rgba_of(0x1030C0));
}

TEST_F(X11ScreenCapture, WindowsComeFrontToBackInStackingOrderWithoutAWindowManager) {
    auto back = window({.x = 10, .y = 10, .width = 50, .height = 50, .rgb = 0x111111});
    auto front = window({.x = 20, .y = 20, .width = 50, .height = 50, .rgb = 0x222222});
    auto unmapped = window({.x = 30, .y = 30, .rgb = 0x333333, .map = false});
    auto popup = window({.x = 40, .y = 40, .rgb = 0x444444, .override_redirect = true});

    std::vector<WindowHandle> list = windows();
    // A window that is not listed gets the position list.size(). The two ASSERT_LT lines rule that
    // out first, because a missing back window would otherwise pass as being behind the front one.
    // The list is captured by reference, so the lambda also works on the list read again after
    // raise().
    auto position = [&](unsigned long id) {
        return std::ranges::find(list, WindowHandle{id}) - list.begin();
    };
    ASSERT_LT(position(front->id()), static_cast<long>(list.size()));
    ASSERT_LT(position(back->id()), static_cast<long>(list.size()));
    EXPECT_LT(position(front->id()), position(back->id()));
    EXPECT_EQ(position(unmapped->id()), static_cast<long>(list.size()))
        << "an unmapped window is not on screen";
    EXPECT_EQ(position(popup->id()), static_cast<long>(list.size()))
        << "menus and popups are not top-level windows";

    back->raise();
    list = windows();
    EXPECT_LT(position(back->id()), position(front->id()));
    EXPECT_EQ(list.front(), WindowHandle{back->id()});
}

TEST_F(X11ScreenCapture, ReadsProcessTitleApplicationAndStateOfAWindow) {
    // The cases that set no class expect this name, since the windows carry the process id of the
    // test itself.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    struct Case {
        const char* what;
        TestWindowOptions options;
        std::string title;
        std::string app_name;
        bool topmost;
    };
    // Some literals are split after a hex escape because the next letter, e or b, is itself a hex
    // digit and would be taken into the escape.
    const std::vector<Case> cases{
        {"UTF-8 name and class",
         {.net_wm_name = "Akte Müller – Übersicht", .wm_class = "Evidence-Viewer"},
         "Akte Müller – Übersicht",
         "Evidence-Viewer",
         false},
        {"the UTF-8 name wins", {.net_wm_name = "new", .wm_name_latin1 = "old"}, "new", exe, false},
        {"Latin-1 WM_NAME",
         {.wm_name_latin1 = "Gr\xFC\xDF"
                            "e"},
         "Grüße",
         exe,
         false},
        {"broken UTF-8 becomes U+FFFD",
         {.net_wm_name = "a\xFF"
                         "b"},
         "a\xEF\xBF\xBD"
         "b",
         exe,
         false},
        {"no name at all", {.wm_class = "Untitled"}, "", "Untitled", false},
        {"always on top", {.net_wm_name = "top", .above = true}, "top", exe, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestWindowOptions options = c.options;
        options.width = 40;
        options.height = 30;
        auto w = window(options);
        const WindowHandle h = w->id();
        EXPECT_EQ(m_capture->window_pid(h).value(), static_cast<std::uint32_t>(::getpid()));
        EXPECT_EQ(m_capture->window_title(h).value(), c.title);
        EXPECT_EQ(m_capture->window_app_name(h).value(), c.app_name);
        EXPECT_EQ(m_capture->window_topmost(h).value(), c.topmost);
        EXPECT_FALSE(m_capture->window_minimized(h).value());
        EXPECT_EQ(m_capture->window_frame(h).value(), (Bounds{0, 0, 40, 30}));
    }
}

TEST_F(X11ScreenCapture, AWindowWithoutProcessIdFailsThatQueryOnly) {
    // With neither a process id nor a class set, there is nothing to derive an application name
    // from, so that query fails as well. Title and frame do not depend on the process and still
    // answer.
    auto w =
        window({.x = 5, .y = 6, .width = 7, .height = 8, .net_wm_name = "anonymous", .pid = std::nullopt});
    auto pid = m_capture->window_pid(w->id());
    ASSERT_FALSE(pid.has_value());
    EXPECT_THAT(pid.error().message, HasSubstr("names no process"));
    auto app = m_capture->window_app_name(w->id());
    ASSERT_FALSE(app.has_value());
    EXPECT_THAT(app.error().message, HasSubstr("names no application"));
    EXPECT_EQ(m_capture->window_title(w->id()).value(), "anonymous");
    EXPECT_EQ(m_capture->window_frame(w->id()).value(), (Bounds{5, 6, 7, 8}));
}

TEST_F(X11ScreenCapture, WindowMonitorIsTheOneWithTheLargestShare) {
    // This one spans x from 900 to 1099: 60 columns on Left and 140 on Right, although it starts
    // on Left. The next spans 800 to 999, with 160 on Left and 40 on Right.
    auto mostly_right = window({.x = 900, .y = 0, .width = 200, .height = 100, .rgb = 0x010203});
    auto mostly_left = window({.x = 800, .y = 0, .width = 200, .height = 100, .rgb = 0x010203});
    EXPECT_EQ(m_capture->window_monitor(mostly_right->id()).value(), atom_id("Right"));
    EXPECT_EQ(m_capture->window_monitor(mostly_left->id()).value(), atom_id("Left"));
}

TEST_F(X11ScreenCapture, WindowImageWithoutCompositorIsItsAreaOnScreenCutAtTheEdge) {
    auto w = window({.x = 1800, .y = 1000, .width = 300, .height = 200, .rgb = 0x00C080});
    const WindowHandle h = w->id();
    EXPECT_EQ(m_capture->window_frame(h).value(), (Bounds{1800, 1000, 300, 200}))
        << "the frame may reach past the screen";
    auto image = m_capture->capture_window(h);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    // 1920 - 1800 = 120 columns and 1080 - 1000 = 80 rows lie on the screen. The size is checked
    // before the colour because all_pixels accepts an empty image.
    EXPECT_EQ(image->width, 120U);
    EXPECT_EQ(image->height, 80U);
    EXPECT_TRUE(all_pixels(*image, 0x00C080));
}

TEST_F(X11ScreenCapture, AClosedWindowIsLeftOutAndItsQueriesFailWithAText) {
    auto w = window({.x = 10, .y = 10, .net_wm_name = "closing"});
    // The handle is copied now because id() no longer returns it after destroy().
    const WindowHandle h = w->id();
    auto listed = [&] {
        const std::vector<WindowHandle> list = windows();
        return std::ranges::find(list, h) != list.end();
    };
    ASSERT_TRUE(listed());
    w->destroy();
    EXPECT_FALSE(listed());
    // Xlib's default error handler ends the process on BadWindow, so getting a text here also
    // shows that the error was caught and handed back to the caller.
    for (const auto& message :
         {m_capture->window_title(h).error().message, m_capture->window_pid(h).error().message,
          m_capture->window_frame(h).error().message, m_capture->capture_window(h).error().message}) {
        EXPECT_THAT(message, HasSubstr("is gone"));
        EXPECT_THAT(message, HasSubstr("BadWindow"));
    }
}

TEST_F(X11ScreenCapture, WindowsVanishingWhileTheyAreListedAreSkippedNotFatal) {
    std::atomic<bool> stop{false};
    // The thread has a display connection of its own and never touches the one in m_capture.
    std::thread churn([&] {
        Display* display = XOpenDisplay(nullptr);
        while (!stop) {
            std::vector<Window> made;
            for (int i = 0; i < 20; ++i) {
                made.push_back(
                    XCreateSimpleWindow(display, DefaultRootWindow(display), i, i, 10, 10, 0, 0, 0));
                XMapWindow(display, made.back());
            }
            // Sends the new windows off before the destroy requests are queued, which gives the
            // listing a chance to meet them alive. The XSync after the loop waits for the server,
            // so requests do not pile up.
            XFlush(display);
            for (Window w : made) XDestroyWindow(display, w);
            XSync(display, False);
        }
        XCloseDisplay(display);
    });
    int failures = 0;
    for (int round = 0; round < 200; ++round) {
        auto list = m_capture->list_windows();
        ASSERT_TRUE(list.has_value());
        for (WindowHandle h : *list) {
            // Any of these may fail for a window that just went; none may take the process down.
            failures += m_capture->window_pid(h).has_value() ? 0 : 1;
            failures += m_capture->window_frame(h).has_value() ? 0 : 1;
            failures += m_capture->window_title(h).has_value() ? 0 : 1;
        }
    }
    // Has to come before the join, because the thread loops until it sees the flag.
    stop = true;
    churn.join();
    // How many queries fail depends on timing, so the number is reported and not asserted.
    RecordProperty("failed_queries", failures);
}

TEST_F(X11ScreenCapture, CursorPositionIsWherePointerWasMoved) {
    ASSERT_EQ(tavelmorn::testing::run_ok({"xdotool", "mousemove", "1234", "567"}), std::nullopt);
    // x = 1234 lies on the right monitor, so this also shows that the position is relative to the
    // screen: counted from that monitor's edge it would be 274.
    EXPECT_EQ(m_capture->cursor_position().value(), (ScreenPoint{1234, 567}));
}

}  // namespace
}  // namespace tavelmorn::linux_backend
