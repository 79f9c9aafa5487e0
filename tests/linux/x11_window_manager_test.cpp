// The X11 screen-capture layer under a real window manager (openbox): windows come from its
// stacking list front to back, frames include the decorations it draws, and its minimized and
// always-on-top states are read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "desktop_suite.h"
#include "platform/linux/linux_screen_capture.h"
// Xlib last: its macros clash with GoogleTest's names.
#include "x11_test_desktop.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::ChildProcess;
using tavelmorn::testing::DesktopSuite;
using tavelmorn::testing::TestWindow;
using tavelmorn::testing::TestWindowOptions;
using tavelmorn::testing::wait_until;

// Upper limit for each wait on openbox. It runs beside the test and handles requests in its own
// time, so results are polled for, not read once.
constexpr auto k_wait = std::chrono::seconds(10);

// One desktop and one openbox serve the whole suite, while each test gets its own capture object.
// Windows belong to the test that made them.
class X11WindowManager : public DesktopSuite<X11WindowManager> {
  protected:
    static void SetUpTestSuite() {
        // The desktop comes first because openbox needs a display to manage. If either start
        // fails, s_wm stays empty.
        if (!start_desktop()) return;
        auto wm = tavelmorn::testing::start_openbox();
        if (!wm) {
            s_setup_error = wm.error();
            return;
        }
        s_wm.emplace(std::move(*wm));
    }
    static void TearDownTestSuite() {
        // The window manager goes before the desktop it is connected to. This function hides the
        // base class's one of the same name, so the base has to be called by hand.
        s_wm.reset();
        DesktopSuite::TearDownTestSuite();
    }

    void SetUp() override {
        DesktopSuite::SetUp();
        // A fatal failure in the base SetUp() only leaves that function, so it is checked here
        // before a capture is created on a desktop that is not there.
        if (HasFatalFailure()) return;
        m_capture = LinuxScreenCapture::create().value();
    }

    std::vector<WindowHandle> windows() {
        // A failed listing counts as an empty one, so position() gives -1 and a polling test tries
        // again.
        return m_capture->list_windows().value_or(std::vector<WindowHandle>{});
    }
    // Place in the front to back list, read afresh on each call: 0 is the front window, -1 one
    // that is not listed. With the list {B, A}, A is at 1.
    long position(unsigned long id) {
        const std::vector<WindowHandle> list = windows();
        auto it = std::ranges::find(list, WindowHandle{id});
        return it == list.end() ? -1 : it - list.begin();
    }

    // A window the manager has taken on: listed, and framed.
    std::unique_ptr<TestWindow> managed(TestWindowOptions options) {
        auto w = TestWindow::create(options);
        EXPECT_NE(w, nullptr);
        const bool up = wait_until(
            [&] {
                // Being listed is not enough, as the decorations may still be missing. A client
                // 200 high counts as framed once its frame is at least 201 high, so this suits
                // decorated windows only.
                auto frame = m_capture->window_frame(w->id());
                return position(w->id()) >= 0 && frame && frame->height > options.height;
            },
            k_wait);
        EXPECT_TRUE(up) << "openbox did not manage the window";
        return w;
    }

    static inline std::optional<ChildProcess> s_wm;
    std::unique_ptr<LinuxScreenCapture> m_capture;
};

TEST_F(X11WindowManager, ClientsComeFrontToBackFromTheStackingListWithTheirProperties) {
    auto first = managed({.x = 100,
                          .y = 100,
                          .width = 300,
                          .height = 200,
                          .rgb = 0x804020,
                          .net_wm_name = "First window",
                          .wm_class = "First-App"});
    auto second = managed({.x = 200,
                           .y = 150,
                           .width = 300,
                           .height = 200,
                           .rgb = 0x204080,
                           .net_wm_name = "Second window",
                           .wm_class = "Second-App"});
    // managed() accepts a window at any place in the list, so reaching the front is waited for
    // separately.
    EXPECT_TRUE(wait_until([&] { return position(second->id()) == 0; }, k_wait))
        << "the newest window is in front";
    EXPECT_GT(position(first->id()), position(second->id()));

    // The handle is the client window itself, which holds the properties (not openbox's frame).
    EXPECT_EQ(m_capture->window_title(second->id()).value(), "Second window");
    EXPECT_EQ(m_capture->window_app_name(second->id()).value(), "Second-App");
    // The test creates the window itself, so the window's pid is that of this process.
    EXPECT_EQ(m_capture->window_pid(second->id()).value(), static_cast<std::uint32_t>(::getpid()));

    first->raise();
    EXPECT_TRUE(wait_until([&] { return position(first->id()) == 0; }, k_wait))
        << "a raised window comes first";
    // Greater than 0 also rules out -1: the second window must still be listed, behind the first.
    EXPECT_GT(position(second->id()), 0);
}

TEST_F(X11WindowManager, TheFrameHoldsTheClientAndTheDecorations) {
    auto w =
        managed({.x = 300, .y = 300, .width = 320, .height = 240, .rgb = 0x30A030, .net_wm_name = "Framed"});
    const Bounds frame = m_capture->window_frame(w->id()).value();
    int client_x = 0;
    int client_y = 0;
    Window child = None;
    // Turns the client's own corner (0, 0) into root coordinates. The requested 300, 300 cannot be
    // used, since the manager decides where the client ends up.
    XTranslateCoordinates(w->display(), w->id(), DefaultRootWindow(w->display()), 0, 0, &client_x, &client_y,
                          &child);
    // The side and bottom borders may have no width, so equality is allowed there; only the top
    // edge must lie strictly outside the client.
    EXPECT_LE(frame.x, client_x);
    EXPECT_LT(frame.y, client_y) << "the title bar is above the client";
    EXPECT_GE(frame.x + static_cast<int>(frame.width), client_x + 320);
    EXPECT_GE(frame.y + static_cast<int>(frame.height), client_y + 240);

    // The window's image is its frame's area: decorations and client.
    auto image = m_capture->capture_window(w->id());
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->width, frame.width);
    EXPECT_EQ(image->height, frame.height);
    // Byte offset of the client's centre, 160 across and 120 down, at four bytes a pixel. If the
    // client sits 1 right and 20 down in an image 322 wide, that is (140 * 322 + 161) * 4 =
    // 180964.
    const std::size_t centre =
        (std::size_t{static_cast<std::uint32_t>(client_y - frame.y + 120)} * image->width +
         static_cast<std::uint32_t>(client_x - frame.x + 160)) *
        4;
    // The fill 0x30A030 has equal red and blue, so these checks do not depend on which of the two
    // comes first.
    EXPECT_EQ(image->pixels[centre], 0x30);
    EXPECT_EQ(image->pixels[centre + 1], 0xA0);
    EXPECT_EQ(image->pixels[centre + 2], 0x30);
}

TEST_F(X11WindowManager, MinimizedWindowsStayListedAndSaySo) {
    auto w = managed({.x = 50, .y = 50, .width = 200, .height = 100, .net_wm_name = "Minimize me"});
    EXPECT_FALSE(m_capture->window_minimized(w->id()).value());
    w->iconify();
    // A read that fails counts as not minimized yet, so the wait goes on.
    EXPECT_TRUE(wait_until([&] { return m_capture->window_minimized(w->id()).value_or(false); }, k_wait));
    EXPECT_GE(position(w->id()), 0) << "the program decides about minimized windows itself";
}

TEST_F(X11WindowManager, AlwaysOnTopIsTheAboveState) {
    auto w = managed({.x = 60, .y = 60, .width = 200, .height = 100, .net_wm_name = "On top"});
    EXPECT_FALSE(m_capture->window_topmost(w->id()).value());
    w->change_state("_NET_WM_STATE_ABOVE", true);
    EXPECT_TRUE(wait_until([&] { return m_capture->window_topmost(w->id()).value_or(false); }, k_wait));
    w->change_state("_NET_WM_STATE_ABOVE", false);
    // The fallback is true here and false above: a failed read must not pass for the state being
    // waited for.
    EXPECT_TRUE(wait_until([&] { return !m_capture->window_topmost(w->id()).value_or(true); }, k_wait));
}

}  // namespace
}  // namespace tavelmorn::linux_backend
