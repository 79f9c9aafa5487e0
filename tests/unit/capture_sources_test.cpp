/*
 * Runs window queries, the choice of the source window and the window, monitor and region captures
 * against a scripted desktop. The fixture holds a fake screen and a fake system that are new for
 * each test; a test adds windows front to back, sets values or errors on them and then calls the
 * code. The choice of source skips windows by pid and state, and its result supplies the app,
 * title and process fields, while the pixels come from the window or from a monitor. Failures of
 * the screen layer are expected to come back as a CaptureError carrying that layer's text.
 */
#include "capture/capture_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/fake_screen_capture.h"
#include "fakes/fake_system.h"
#include "image/png.h"

namespace tavelmorn {
namespace {

using fakes::FakeScreenCapture;
using fakes::FakeSystem;
using fakes::FakeWindow;

// Windows with this pid count as the program's own, because the fixture also sets it as the
// system's pid.
constexpr std::uint32_t k_own_pid = 4242;

// A desktop of two monitors side by side, the second at scale 1.5, and an image path for each
// process the tests use.
class CaptureSourcesTest : public ::testing::Test {
  protected:
    // The last part of an image path is the expected exe_name, such as "chromium" for pid 100.
    // Pids 300 and 555 get no path on purpose. Monitor ids 7 and 9 differ from the list positions
    // 0 and 1, so mixing up id and index would show.
    CaptureSourcesTest() {
        system.pid = k_own_pid;
        system.image_paths[k_own_pid] = "/usr/bin/tavelmorn-screenshot";
        system.image_paths[100] = "/usr/lib/chromium/chromium";
        system.image_paths[200] = "/usr/bin/gedit";
        screen.add_monitor(7, Bounds{0, 0, 64, 48});
        screen.add_monitor(9, Bounds{64, 0, 80, 60}, 1.5F);
    }

    // Reads the size from the PNG itself, not from the capture's bounds. It uses EXPECT because a
    // gtest ASSERT can't be used in a function that returns a value; on failure it goes on with an
    // empty size.
    ImageSize size_of(const Capture& capture) {
        const auto size = png_size(capture.png);
        EXPECT_TRUE(size.has_value());
        return size.value_or(ImageSize{});
    }

    FakeScreenCapture screen;
    FakeSystem system;
};

// Two kinds of unreadable query are told apart: topmost, name, title and minimized have a fallback
// value, while a window without a pid or a frame yields no info at all.
TEST_F(CaptureSourcesTest, WindowInfoFallsBackPerQueryAndDropsOnlyWithoutPidOrFrame) {
    // add_window may move the windows: script them through the list once all are added.
    screen.add_window(100, "Chromium", "News", Bounds{1, 2, 30, 40});
    screen.add_window(200, "Gedit", "notes.txt", Bounds{-5, 6, 7, 8});
    screen.add_window(300, "A", "a", Bounds{0, 0, 1, 1});
    screen.add_window(400, "B", "b", Bounds{0, 0, 1, 1});
    const FakeWindow& plain = screen.windows[0];
    FakeWindow& fallbacks = screen.windows[1];
    // topmost and minimized are set to true together with their errors, so the 0 and false
    // expected below can only come from the fallback, not from the window's real state.
    fallbacks.topmost = true;
    fallbacks.minimized = true;
    fallbacks.topmost_error = "style unreadable";
    fallbacks.app_name_error = "no version info";
    fallbacks.title_error = "title unreadable";
    fallbacks.minimized_error = "iconic unreadable";
    FakeWindow& no_pid = screen.windows[2];
    no_pid.pid_error = "access denied";
    FakeWindow& no_frame = screen.windows[3];
    no_frame.frame_error = "frame unreadable";

    const auto full = window_info(screen, plain.handle);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (WindowInfo{"Chromium", "News", 1, 2, 30, 40, static_cast<std::uint32_t>(plain.handle),
                                 100, 0, false}));
    // The fake's handles need more than 32 bits, so a cast to the id loses something and the two
    // can't be used in place of each other.
    EXPECT_NE(full->id, plain.handle) << "the id is the handle's low 32 bits";

    const auto degraded = window_info(screen, fallbacks.handle);
    ASSERT_TRUE(degraded.has_value());
    EXPECT_EQ(degraded->topmost, 0U);
    EXPECT_EQ(degraded->app_name, "");
    // An unreadable title becomes nullopt, whereas an unreadable app name becomes an empty string.
    EXPECT_EQ(degraded->title, std::nullopt);
    EXPECT_FALSE(degraded->minimized);
    EXPECT_EQ(degraded->x, -5.0);

    EXPECT_EQ(window_info(screen, no_pid.handle), std::nullopt);
    EXPECT_EQ(window_info(screen, no_frame.handle), std::nullopt);

    const auto handles = screen.list_windows().value();
    // Of the four windows the two without pid or frame drop out, and the others keep their order.
    const auto infos = collect_window_infos(screen, handles);
    ASSERT_EQ(infos.size(), 2U);
    EXPECT_EQ(infos[0].pid, 100U);
    EXPECT_EQ(infos[1].pid, 200U);
}

// Each case changes one property of the front window. The window behind it qualifies in every
// case, so a skipped front shows as "Behind" and not as an empty result.
TEST_F(CaptureSourcesTest, SourceWindowRuleSkipsOwnTopmostMinimizedAndUnreadableWindows) {
    struct Case {
        const char* name;
        bool own;
        bool topmost;
        bool minimized;
        bool pid_unreadable;
        bool skipped;
    };
    const Case cases[] = {
        {"another app's normal window", false, false, false, false, false},
        {"own window", true, false, false, false, true},
        {"always on top", false, true, false, false, true},
        {"minimized", false, false, true, false, true},
        {"pid unreadable", false, false, false, true, true},
    };
    for (const auto& c : cases) {
        FakeScreenCapture desk;
        desk.add_monitor(1, Bounds{0, 0, 10, 10});
        auto& front = desk.add_window(c.own ? k_own_pid : 100, "Front", "front", Bounds{0, 0, 5, 5});
        front.topmost = c.topmost;
        front.minimized = c.minimized;
        if (c.pid_unreadable) front.pid_error = "gone";
        // Added only after front has been set up: adding a window may move the earlier ones, and
        // the reference would then dangle.
        desk.add_window(200, "Behind", "behind", Bounds{0, 0, 5, 5});

        const auto source = frontmost_other_window(desk, system);
        // The result has two layers: the outer one says whether the windows could be listed, the
        // inner one whether any of them qualified.
        ASSERT_TRUE(source.has_value()) << c.name;
        ASSERT_TRUE(source->has_value()) << c.name;
        EXPECT_EQ((*source)->app_name, c.skipped ? "Behind" : "Front") << c.name;
    }
}

// The own and the topmost window lie in front and are skipped, Chromium is taken, and Gedit behind
// it is never the answer although it qualifies too.
TEST_F(CaptureSourcesTest, WindowCaptureTakesTheFrontmostQualifyingWindowWithItsFullFrame) {
    screen.add_window(k_own_pid, "Tavelmorn Screenshot", "settings", Bounds{0, 0, 10, 10});
    screen.add_window(300, "Clock", "clock", Bounds{0, 0, 10, 10}).topmost = true;
    // Partly off screen and on the second monitor: the frame is kept as it is.
    screen.add_window(100, "Chromium", "News - Chromium", Bounds{40, -10, 50, 30}, 1);
    screen.add_window(200, "Gedit", "notes", Bounds{0, 0, 10, 10});

    const auto capture = capture_mode(screen, system, CaptureMode::Window);
    ASSERT_TRUE(capture.has_value()) << capture.error().text();
    EXPECT_EQ(capture->mode, CaptureMode::Window);
    EXPECT_EQ(capture->app_name, "Chromium");
    EXPECT_EQ(capture->exe_name, "chromium");
    EXPECT_EQ(capture->window_title, "News - Chromium");
    EXPECT_TRUE(capture->has_process);
    EXPECT_EQ(capture->pid, 100U);
    // The window spans x 40 to 90 and starts at y -10, while its monitor starts at x 64 and y 0.
    // Neither the bounds nor the 50 by 30 image may be clipped to the monitor.
    EXPECT_EQ(capture->bounds, (Bounds{40, -10, 50, 30}));
    EXPECT_EQ(capture->monitor_bounds, (Bounds{64, 0, 80, 60}));
    EXPECT_EQ(capture->scale_factor, 1.5);
    EXPECT_EQ(capture->monitor_id, 9U);
    EXPECT_EQ(size_of(*capture), (ImageSize{50, 30}));
    // One window grab and no monitor grab: the image is the window's own, not a piece cut from the
    // monitor.
    EXPECT_EQ(screen.window_captures(), 1);
    EXPECT_EQ(screen.monitor_captures(), 0);
}

// Missing names don't disqualify a window. The process is still known by its pid, even though no
// image path, and so no exe_name, can be found for it.
TEST_F(CaptureSourcesTest, UnreadableNamesAndTitlesStillQualify) {
    auto& window = screen.add_window(555, "ignored", "ignored", Bounds{0, 0, 8, 8});
    window.app_name_error = "no version info";
    window.title_error = "no title";

    const auto capture = capture_frontmost_window(screen, system);
    ASSERT_TRUE(capture.has_value()) << capture.error().text();
    EXPECT_EQ(capture->app_name, std::optional<std::string>(""));
    EXPECT_EQ(capture->window_title, std::nullopt);
    EXPECT_EQ(capture->exe_name, std::nullopt) << "pid 555 has no readable image path";
    EXPECT_TRUE(capture->has_process);
    EXPECT_EQ(capture->pid, 555U);
}

// Each of the three windows is ruled out for a different reason. A window capture then has nothing
// to show and fails with NoWindow, which is a kind of its own and not Failed.
TEST_F(CaptureSourcesTest, OnlyOwnTopmostOrMinimizedWindowsMeanNoSource) {
    screen.add_window(k_own_pid, "Tavelmorn Screenshot", "settings", Bounds{0, 0, 10, 10});
    screen.add_window(300, "Clock", "clock", Bounds{0, 0, 10, 10}).topmost = true;
    screen.add_window(200, "Gedit", "notes", Bounds{0, 0, 10, 10}).minimized = true;

    const auto window = capture_mode(screen, system, CaptureMode::Window);
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error().kind(), CaptureError::Kind::NoWindow);
    EXPECT_EQ(window.error().text(), "No window of another app is on screen.");

    FakeScreenCapture empty;
    empty.add_monitor(1, Bounds{0, 0, 4, 4});
    EXPECT_EQ(capture_frontmost_window(empty, system).error(), CaptureError::no_window());

    // A monitor capture of the same desktop succeeds, since the source is only extra information
    // there. Its fields stay empty, with pid 0 and has_process false.
    const auto screen_capture = capture_mode(screen, system, CaptureMode::Monitor);
    ASSERT_TRUE(screen_capture.has_value()) << screen_capture.error().text();
    EXPECT_FALSE(screen_capture->has_process);
    EXPECT_EQ(screen_capture->pid, 0U);
    EXPECT_EQ(screen_capture->app_name, std::nullopt);
    EXPECT_EQ(screen_capture->exe_name, std::nullopt);
    EXPECT_EQ(screen_capture->window_title, std::nullopt);
}

TEST_F(CaptureSourcesTest, ScreenCaptureShowsTheCursorsMonitorAndNamesAWindowElsewhere) {
    screen.add_window(100, "Chromium", "News", Bounds{70, 5, 20, 20}, 1);
    // The cursor is on monitor 7 and the only window on monitor 9. The cursor decides which
    // monitor is shown; the source is still the frontmost window, even if it isn't in the picture.
    screen.cursor = ScreenPoint{10, 10};

    const auto capture = capture_mode(screen, system, CaptureMode::Monitor);
    ASSERT_TRUE(capture.has_value()) << capture.error().text();
    EXPECT_EQ(capture->mode, CaptureMode::Monitor);
    EXPECT_EQ(capture->monitor_id, 7U);
    EXPECT_EQ(capture->bounds, (Bounds{0, 0, 64, 48}));
    EXPECT_EQ(capture->monitor_bounds, capture->bounds);
    EXPECT_EQ(capture->scale_factor, 1.0);
    EXPECT_EQ(size_of(*capture), (ImageSize{64, 48}));
    EXPECT_EQ(capture->app_name, "Chromium");
    EXPECT_EQ(capture->exe_name, "chromium");
    EXPECT_EQ(capture->window_title, "News");
    EXPECT_EQ(capture->pid, 100U);
}

TEST_F(CaptureSourcesTest, FreezeTakesEveryMonitorInOrderWithOneSource) {
    // Added last but placed furthest left, so the expected order 7, 9, 3 is that of the monitor
    // list and not of the positions.
    screen.add_monitor(3, Bounds{-1920, 0, 32, 18}, 2.0F);
    screen.add_window(200, "Gedit", "notes", Bounds{0, 0, 10, 10});

    const auto frozen = freeze_all_monitors(screen, system);
    ASSERT_TRUE(frozen.has_value()) << frozen.error().text();
    ASSERT_EQ(frozen->size(), 3U);
    const std::uint32_t ids[] = {7, 9, 3};
    const Bounds rects[] = {{0, 0, 64, 48}, {64, 0, 80, 60}, {-1920, 0, 32, 18}};
    const double scales[] = {1.0, 1.5, 2.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const Capture& c = (*frozen)[i];
        EXPECT_EQ(c.mode, CaptureMode::Region);
        EXPECT_EQ(c.monitor_id, ids[i]);
        EXPECT_EQ(c.bounds, rects[i]);
        EXPECT_EQ(c.monitor_bounds, rects[i]);
        EXPECT_EQ(c.scale_factor, scales[i]);
        EXPECT_EQ(size_of(c), (ImageSize{rects[i].width, rects[i].height}));
        // The one source found for the freeze is repeated in every capture, also for the monitors
        // that the window isn't on.
        EXPECT_EQ(c.app_name, "Gedit");
        EXPECT_EQ(c.exe_name, "gedit");
        EXPECT_EQ(c.pid, 200U);
    }

    // Without monitors, a freeze is a success with an empty list, so callers have to handle a
    // result without captures.
    FakeScreenCapture none;
    const auto nothing = freeze_all_monitors(none, system);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->empty());
}

TEST_F(CaptureSourcesTest, RegionMonitorIsFoundByIdOrIsGone) {
    const auto second = capture_monitor_by_id(screen, system, 9);
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_EQ(second->mode, CaptureMode::Region);
    EXPECT_EQ(second->monitor_bounds, (Bounds{64, 0, 80, 60}));
    EXPECT_EQ(size_of(*second), (ImageSize{80, 60}));

    // The monitor is looked up before the window list is read.
    screen.list_windows_error = "window list unavailable";
    // Both failures are set up at once, an unknown id and an unreadable window list, so the text
    // tells which step came first.
    const auto gone = capture_monitor_by_id(screen, system, 8);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().text(), "Capture failed: the monitor of the region is gone");
}

// Each case breaks one query on an otherwise working desktop and expects the kind Failed with
// "Capture failed: " in front of the layer's own text.
TEST_F(CaptureSourcesTest, LayerFailuresBecomeCaptureFailedWithTheLayersText) {
    struct Case {
        const char* name;
        std::function<void(FakeScreenCapture&)> script;
        std::function<std::optional<CaptureError>(FakeScreenCapture&, const System&)> run;
        std::string text;
    };
    // Generic because a freeze returns a list of captures and the modes a single one. A success
    // becomes nullopt, which then fails the ASSERT below under the case's name.
    const auto error_of = [](const auto& result) {
        return result ? std::nullopt : std::optional<CaptureError>(result.error());
    };
    const auto freeze = [&](FakeScreenCapture& s, const System& sys) {
        return error_of(freeze_all_monitors(s, sys));
    };
    const auto window = [&](FakeScreenCapture& s, const System& sys) {
        return error_of(capture_mode(s, sys, CaptureMode::Window));
    };
    const auto monitor = [&](FakeScreenCapture& s, const System& sys) {
        return error_of(capture_mode(s, sys, CaptureMode::Monitor));
    };
    // If the second monitor can't be grabbed, the freeze has to fail as a whole, although the
    // first one was captured: a partial list would look like a desktop with fewer monitors.
    const Case cases[] = {
        {"monitor list", [](auto& s) { s.list_monitors_error = "no display"; }, freeze,
         "Capture failed: no display"},
        {"window list in a freeze", [](auto& s) { s.list_windows_error = "no list"; }, freeze,
         "Capture failed: no list"},
        {"second monitor's pixels: no partial freeze",
         [](auto& s) { s.monitors[1].capture_error = "grab failed"; }, freeze, "Capture failed: grab failed"},
        {"scale factor", [](auto& s) { s.monitors[0].scale_error = "no dpi"; }, freeze,
         "Capture failed: no dpi"},
        {"monitor frame", [](auto& s) { s.monitors[0].frame_error = "no frame"; }, monitor,
         "Capture failed: no frame"},
        {"cursor", [](auto& s) { s.cursor_error = "Access is denied. (os error 5)"; }, monitor,
         "Capture failed: Access is denied. (os error 5)"},
        {"monitor at the cursor",
         [](auto& s) {
             // The two monitors cover x 0 to 15 and y 0 to 7, so this point belongs to neither.
             s.cursor = ScreenPoint{-1, -1};
         },
         monitor, "Capture failed: no monitor at (-1, -1)"},
        {"window list", [](auto& s) { s.list_windows_error = "no list"; }, window, "Capture failed: no list"},
        {"window's monitor", [](auto& s) { s.windows[0].monitor_error = "no monitor"; }, window,
         "Capture failed: no monitor"},
        {"window's pixels", [](auto& s) { s.windows[0].capture_error = "window gone"; }, window,
         "Capture failed: window gone"},
        {"window monitor's scale", [](auto& s) { s.monitors[0].scale_error = "no dpi"; }, window,
         "Capture failed: no dpi"},
    };
    for (const auto& c : cases) {
        FakeScreenCapture desk;
        desk.add_monitor(1, Bounds{0, 0, 8, 8});
        desk.add_monitor(2, Bounds{8, 0, 8, 8});
        desk.add_window(100, "Chromium", "News", Bounds{0, 0, 4, 4});
        // Runs after the monitors and the window have been added, because the scripts reach into
        // them by index.
        c.script(desk);
        const auto error = c.run(desk, system);
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->kind(), CaptureError::Kind::Failed) << c.name;
        EXPECT_EQ(error->text(), c.text) << c.name;
    }
}

TEST_F(CaptureSourcesTest, AnEmptyImageFailsInTheEncoder) {
    // Leaves the monitor in the list but without any pixels to encode.
    screen.monitors[0].frame = Bounds{0, 0, 0, 0};
    const auto result = capture_mode(screen, system, CaptureMode::Monitor);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), CaptureError::Kind::Failed);
    // Only the prefix is compared, so the wording of the reason behind it may change.
    EXPECT_TRUE(result.error().text().starts_with("Capture failed: ")) << result.error().text();
}

// Converting a double that is out of range for the integer type is undefined in C++, so the values
// have to be clamped first. Position and size have different limits: 3e9 as x becomes 2147483647,
// 5e9 as a height 4294967295 and -5 as a width 0. NaN becomes 0, infinities go to the nearest
// limit, and fractions are cut toward zero, so -10.9 gives -10 and not -11.
TEST(SaturatingBounds, ClampsEachValueToItsType) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y, w, h;
        Bounds expected;
    };
    const Case cases[] = {
        {-1920, 0, 1920, 1080, {-1920, 0, 1920, 1080}},
        {3e9, -3e9, -5, 5e9, {2147483647, -2147483647 - 1, 0, 4294967295U}},
        {nan, nan, nan, nan, {0, 0, 0, 0}},
        {-inf, inf, inf, -inf, {-2147483647 - 1, 2147483647, 4294967295U, 0}},
        {10.9, -10.9, 3.7, 0.2, {10, -10, 3, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(saturating_bounds(c.x, c.y, c.w, c.h), c.expected);
}

}  // namespace
}  // namespace tavelmorn
