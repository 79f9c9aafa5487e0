// The capture state machine played through the shell as a user would: shortcut presses on the
// fake hot keys, tray clicks, overlay commands, worker threads run when the test says so.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <variant>

#include "app/shortcuts.h"
#include "app/state.h"
#include "capture/capture_flow.h"
#include "capture/capture_job.h"
#include "fakes/fake_app.h"
#include "image/png.h"
#include "settings/settings_store.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both ids differ from the overlay indexes 0 and 1, so a check on monitor_id cannot pass by
// accident when an index was stored in its place.
constexpr std::uint32_t k_primary_id = 11;
constexpr std::uint32_t k_left_id = 22;

Shortcut alt_shift(KeyCode key) {
    return Shortcut{Modifier::Alt | Modifier::Shift, key};
}

// Plays the flow step by step on the test's own thread. A press or click also drains the
// main-thread queue, while worker tasks wait in fake.workers until run_next or settle runs them,
// so a test can stop between two steps. The scripted capture job only records its request: the
// phase stays Capturing until the test posts a result or sets another phase.
class CaptureFlowTest : public ::testing::Test {
  public:
    // The settings with their save folder are on disk before start-up. Without an existing save
    // folder a capture request ends in an error at once, as the tests with the folder "missing"
    // show.
    void SetUp() override {
        fs::create_directories(m_dir / "config");
        fs::create_directories(m_dir / "save");
        fake.shell.set_config_dir(m_dir / "config");
        set_delay(false);

        // The real start-up: tray, shortcuts, IPC and the access table.
        fake.start(fakes::FakeApp::no_updater());
        ASSERT_EQ(status(), "Ready");
        settle();
        // Stands in for the real job and reports nothing back. The mutex lets the job run on
        // another thread than the checks that read the list.
        fake.capture_jobs->script([this](AppHandle&, CaptureRequest request) {
            std::lock_guard lock(m_jobs_mutex);
            m_jobs.push_back(std::move(request));
        });

        // The primary monitor, and a second one left of it whose image the layer scripts small
        // so that the drag mapping goes through the frozen image's own size.
        fake.screen.add_monitor(k_primary_id, Bounds{0, 0, 640, 360});
        auto& left = fake.screen.add_monitor(k_left_id, Bounds{-1920, 0, 1920, 1080});
        // A tenth of the monitor's bounds each way (1920 / 192 and 1080 / 108). A drag mapped
        // through the bounds instead of the image would give a rectangle ten times too large.
        left.image = fakes::FakeScreenCapture::generated_image(192, 108, 5);
        fake.screen.add_window(900, "Gedit", "notes.txt", Bounds{10, 10, 300, 200});
        fake.shell.set_monitors({ShellMonitor{k_primary_id, Bounds{0, 0, 640, 360}, 1.0},
                                 ShellMonitor{k_left_id, Bounds{-1920, 0, 1920, 1080}, 1.0}});
        fake.shell.set_cursor(PhysicalPosition{100, 100});
    }

    // Writes a fresh Settings, so it also puts the save folder back to "save" and every other
    // setting to its default. Tests call it after start-up and the next request already follows
    // it.
    void set_delay(bool delay) {
        Settings settings;
        settings.save_folder = m_dir / "save";
        settings.delay = delay;
        ASSERT_TRUE(save_settings(m_dir / "config", settings, linux_backend::posix_file_ops()).has_value());
    }

    // Loads the stored settings first, so unlike set_delay it changes the folder and keeps the
    // delay.
    void set_save_folder(const fs::path& folder) {
        Settings settings =
            load_settings(m_dir / "config", fake.environment, linux_backend::posix_file_ops());
        settings.save_folder = folder;
        ASSERT_TRUE(save_settings(m_dir / "config", settings, linux_backend::posix_file_ops()).has_value());
    }

    void settle() { fake.settle(); }

    // The drain runs what the press posted to the main thread, so the new phase can be checked
    // right after a tap. Worker tasks started by the press are still pending then.
    void tap(const Shortcut& shortcut) {
        fake.shortcuts.tap(shortcut);
        fake.shell.drain();
    }
    void press_region() { tap(alt_shift(KeyCode::Digit1)); }
    void press_window() { tap(alt_shift(KeyCode::Digit2)); }
    void press_screen() { tap(alt_shift(KeyCode::Digit3)); }
    void press_escape() { tap(escape_shortcut()); }
    // A failing ASSERT leaves only this helper; the test body goes on after it.
    void click(const std::string& id) {
        ASSERT_TRUE(fake.tray.click(id)) << id;
        fake.shell.drain();
    }

    // The overlay page of window "overlay-<m>" sends its selection, and its cancel, through IPC.
    void overlay_done(std::uint64_t m, OverlayPoint from, OverlayPoint to, OverlayView view) {
        // Doubled braces give literal ones in fmt. The overlay index m is sent twice, in the body
        // and in the label of the calling window, and the two agree here.
        const std::string args =
            fmt::format(R"({{"m":{},"from":[{},{}],"to":[{},{}],"view":[{},{}]}})", m, json_number(from.x),
                        json_number(from.y), json_number(to.x), json_number(to.y), json_number(view.width),
                        json_number(view.height));
        const auto reply =
            fake.shell.invoke(fmt::format("overlay-{}", m), "overlay_done", IpcBody::json(args));
        ASSERT_TRUE(reply.has_value());
        // The command replies with JSON also when the selection is late or has no rectangle. What
        // became of it shows only in the state after the drain.
        ASSERT_TRUE(std::holds_alternative<IpcJsonReply>(*reply)) << args;
        fake.shell.drain();
    }
    // Calls as "overlay-0" whether or not that window exists, so tests can send a cancel in a
    // phase without overlays.
    void overlay_cancel() {
        const auto reply = fake.shell.invoke("overlay-0", "overlay_cancel");
        ASSERT_TRUE(reply.has_value());
        ASSERT_TRUE(std::holds_alternative<IpcJsonReply>(*reply));
        fake.shell.drain();
    }
    // A JSON number; a page cannot send NaN, so that case goes straight to the main-thread step.
    static std::string json_number(double v) { return fmt::format("{}", v); }

    // Returns a snapshot taken under the lock. Keep a copy to compare a value from before a step
    // with the one after it.
    CaptureState state() { return app.state<State>().capture.copy(); }
    // Changes the phase alone: the generation, the Escape shortcut, the windows and the frozen
    // images stay as they were.
    void set_phase(CapturePhase phase) { app.state<State>().capture.lock()->phase = phase; }
    std::string status() { return fake.tray.item("status")->options.text; }
    bool escape_registered() { return fake.shortcuts.is_registered(escape_shortcut()); }
    // Returns a copy, so a pointer from std::get_if needs a named local that outlives it, as the
    // tests below keep one.
    std::vector<CaptureRequest> jobs() {
        std::lock_guard lock(m_jobs_mutex);
        return m_jobs;
    }
    std::vector<std::string> windows() { return fake.shell.window_labels(); }

    // Runs the region capture up to the overlays on both monitors.
    void start_region_with_overlays() {
        press_region();
        settle();
        ASSERT_EQ(state().phase, CapturePhase::SelectingRegion);
        ASSERT_EQ(state().frozen.size(), 2U);
    }

    // Declared first and so destroyed last: the config and save folders outlive the fake program
    // that uses them.
    testing::TempDir m_dir;
    fakes::FakeApp fake;
    // Bound to a member of fake, which therefore has to be declared above it.
    AppHandle& app = fake.app;
    std::mutex m_jobs_mutex;
    std::vector<CaptureRequest> m_jobs;
};

// A start and an end each add one to the generation. Two presses therefore add two, and work begun
// under the first number can be told apart as stale when it arrives.
TEST_F(CaptureFlowTest, ASecondRegionShortcutWhileSelectingCancelsAndStartsNothing) {
    const std::uint64_t before = state().generation;
    press_region();
    EXPECT_EQ(state().phase, CapturePhase::SelectingRegion);
    EXPECT_EQ(state().mode, CaptureMode::Region);
    EXPECT_EQ(state().generation, before + 1);
    EXPECT_TRUE(escape_registered());
    EXPECT_EQ(fake.workers.pending(), 1U) << "the region freeze";

    press_region();
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_EQ(state().mode, std::nullopt);
    EXPECT_EQ(state().generation, before + 2);
    EXPECT_FALSE(escape_registered());

    // The freeze still runs to its end; its result belongs to an ended attempt.
    settle();
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_TRUE(state().frozen.empty());
    EXPECT_EQ(state().stamp, std::nullopt);
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(status(), "Ready");

    // The freeze of a cancelled attempt arriving while a newer one selects is dropped as well.
    press_region();
    press_escape();
    press_region();
    ASSERT_EQ(fake.workers.pending(), 2U);
    // Tasks run oldest first, so this is the freeze of the cancelled attempt. If it began under
    // generation g, the cancel made that g + 1 and the third press g + 2, so its images must not
    // reach the newer selection.
    ASSERT_TRUE(fake.workers.run_next());
    fake.shell.drain();
    EXPECT_EQ(state().phase, CapturePhase::SelectingRegion);
    EXPECT_TRUE(state().frozen.empty());
    EXPECT_TRUE(windows().empty());
    settle();
    // Now the second freeze has run as well, and its result matches the current generation.
    EXPECT_EQ(windows(), (std::vector<std::string>{"overlay-0", "overlay-1"}));
}

// A request for another mode does not switch the running selection to that mode. It only cancels,
// and the user has to ask again.
TEST_F(CaptureFlowTest, AnyRequestWhileTheOverlaysAreUpCancels) {
    const std::function<void(CaptureFlowTest&)> requests[] = {
        [](CaptureFlowTest& t) { t.press_region(); },  [](CaptureFlowTest& t) { t.press_window(); },
        [](CaptureFlowTest& t) { t.click("window"); }, [](CaptureFlowTest& t) { t.click("screen"); },
        [](CaptureFlowTest& t) { t.press_escape(); },  [](CaptureFlowTest& t) { t.overlay_cancel(); },
    };
    // Each pass starts from the Idle phase that the request of the pass before left behind.
    for (const auto& request : requests) {
        start_region_with_overlays();
        EXPECT_EQ(windows(), (std::vector<std::string>{"overlay-0", "overlay-1"}));
        const std::uint64_t g = state().generation;
        request(*this);
        settle();
        EXPECT_EQ(state().phase, CapturePhase::Idle);
        // One step means the request ended the attempt and started nothing; a cancel followed by a
        // new start would give g + 2.
        EXPECT_EQ(state().generation, g + 1);
        EXPECT_TRUE(state().frozen.empty());
        EXPECT_TRUE(windows().empty());
        EXPECT_FALSE(escape_registered());
    }
    EXPECT_TRUE(jobs().empty());
}

// The overlay takes its place and size from the monitor's physical bounds, including a negative x,
// and not from the frozen image: the left one is 1920 x 1080 although its image has 192 x 108
// pixels.
TEST_F(CaptureFlowTest, OverlaysLieExactlyOverTheirMonitorsAndTheLastHasTheFocus) {
    start_region_with_overlays();
    const auto primary = fake.shell.window("overlay-0");
    const auto left = fake.shell.window("overlay-1");
    ASSERT_TRUE(primary && left);
    EXPECT_EQ(primary->position, (PhysicalPosition{0, 0}));
    EXPECT_EQ(primary->size, (PhysicalSize{640, 360}));
    EXPECT_EQ(left->position, (PhysicalPosition{-1920, 0}));
    EXPECT_EQ(left->size, (PhysicalSize{1920, 1080}));
    // The index in the address is the one the page sends back with its selection. It matches the
    // number in the label and the place in the frozen list checked below.
    EXPECT_EQ(left->options.url, "overlay.html?m=1");
    EXPECT_TRUE(primary->visible && left->visible);
    EXPECT_EQ(fake.shell.focused_label(), "overlay-1");
    EXPECT_EQ(state().frozen[0].monitor_id, k_primary_id);
    EXPECT_EQ(state().frozen[1].monitor_id, k_left_id);
    EXPECT_TRUE(state().stamp.has_value());
}

TEST_F(CaptureFlowTest, ADragOnTheSecondOverlayCropsItsFrozenImageWithTheFreezesStamp) {
    start_region_with_overlays();
    // Copied before the drag, because a finished selection clears both the frozen images and the
    // stamp that the request is compared with.
    const CaptureState frozen = state();
    const std::uint64_t g = frozen.generation;

    // The page shows the 192 x 108 image over a 960 x 540 view: a factor of 5 each way.
    overlay_done(1, {100, 50}, {600, 300}, {960, 540});
    EXPECT_EQ(state().phase, CapturePhase::Capturing);
    // A selection moves the attempt on without ending it, so the generation stays.
    EXPECT_EQ(state().generation, g);
    EXPECT_TRUE(state().frozen.empty()) << "the other frozen image is released";
    EXPECT_EQ(state().stamp, std::nullopt);
    EXPECT_TRUE(windows().empty());
    EXPECT_FALSE(escape_registered());

    settle();
    const auto requests = jobs();
    ASSERT_EQ(requests.size(), 1U);
    const auto* request = std::get_if<FrozenRequest>(&requests[0]);
    ASSERT_NE(request, nullptr);
    // Traced through the factor 5: the corner is 100 / 5 = 20 and 50 / 5 = 10, the size (600 -
    // 100) / 5 = 100 and (300 - 50) / 5 = 50.
    EXPECT_EQ(request->rect, (PixelRect{20, 10, 100, 50}));
    // The stamp is the one taken with the freeze, not one from the moment the drag ended.
    EXPECT_EQ(request->stamp, frozen.stamp);
    EXPECT_EQ(request->capture.monitor_id, k_left_id);
    EXPECT_EQ(request->capture.png, frozen.frozen[1].png);

    // The selection of the other overlay comes too late and changes nothing.
    overlay_done(0, {1, 1}, {50, 50}, {640, 360});
    settle();
    EXPECT_EQ(jobs().size(), 1U);
    EXPECT_EQ(state().phase, CapturePhase::Capturing);
}

// Silently means that the status stays "Ready": an unusable selection counts as a cancel and not
// as an error.
TEST_F(CaptureFlowTest, ASelectionWithoutARectangleEndsTheCaptureSilently) {
    struct Case {
        const char* name;
        std::uint64_t m;
        OverlayPoint from, to;
        OverlayView view;
    };
    // Three ways to end up with no rectangle: an area of zero, an index past the two frozen images
    // 0 and 1, and a view of width 0, which leaves no scale to map with.
    const Case cases[] = {
        {"click without movement", 0, {40, 40}, {40, 40}, {640, 360}},
        {"overlay that was not frozen", 2, {1, 1}, {50, 50}, {640, 360}},
        {"view without size", 0, {1, 1}, {50, 50}, {0, 360}},
    };
    for (const auto& c : cases) {
        start_region_with_overlays();
        const std::uint64_t g = state().generation;
        overlay_done(c.m, c.from, c.to, c.view);
        settle();
        EXPECT_EQ(state().phase, CapturePhase::Idle) << c.name;
        EXPECT_EQ(state().generation, g + 1) << c.name;
        EXPECT_TRUE(state().frozen.empty()) << c.name;
        EXPECT_TRUE(windows().empty()) << c.name;
        EXPECT_FALSE(escape_registered()) << c.name;
    }
    // A point that is not finite (no page can send one as JSON) is refused by the step itself.
    start_region_with_overlays();
    // Runs the step on this thread without IPC or posting, so the phase is checked with no drain
    // in between.
    apply_region_selection(app, 0, {std::numeric_limits<double>::quiet_NaN(), 1}, {50, 50}, {640, 360});
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_TRUE(windows().empty());

    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(status(), "Ready");
}

// Follows the hand-over between the threads: a worker builds the window, the main thread shows it
// and starts the timer, the timer's worker sleeps, and the main thread then moves the phase on.
// Each run_next or drain below is one of these steps.
TEST_F(CaptureFlowTest, TheWindowCaptureWithDelayCountsDownFromTheShownWindow) {
    set_delay(true);
    click("window");
    const std::uint64_t g = state().generation;
    EXPECT_EQ(state().phase, CapturePhase::Countdown);
    EXPECT_TRUE(state().delay);
    EXPECT_TRUE(escape_registered());

    // The countdown thread builds the window invisible; the main thread shows it.
    ASSERT_TRUE(fake.workers.run_next());
    const std::string label = fmt::format("countdown-{}", g);
    ASSERT_TRUE(fake.shell.window(label).has_value());
    EXPECT_FALSE(fake.shell.window(label)->visible);
    // This is the corner of a 120 x 120 square centred on the 640 x 360 primary monitor: (640 -
    // 120) / 2 = 260 and (360 - 120) / 2 = 120.
    EXPECT_EQ(fake.shell.window(label)->options.position, (LogicalPosition{260.0, 120.0}));
    fake.shell.drain();
    EXPECT_TRUE(fake.shell.window(label)->visible);
    EXPECT_EQ(fake.workers.pending(), 1U) << "the 3 s timer starts once the window shows";

    // Drops the earlier entries, so the comparison below sees the timer's sleep alone.
    fake.workers.sleeps.clear();
    ASSERT_TRUE(fake.workers.run_next());
    EXPECT_EQ(fake.workers.sleeps, (std::vector<std::chrono::milliseconds>{3000ms}));
    EXPECT_EQ(state().phase, CapturePhase::Countdown) << "nothing moves before the main thread runs";
    fake.shell.drain();
    EXPECT_EQ(state().phase, CapturePhase::Capturing);
    // Going from the countdown to the capture is still the same attempt, so the generation does
    // not move.
    EXPECT_EQ(state().generation, g);
    EXPECT_FALSE(escape_registered());
    EXPECT_TRUE(fake.shell.has_window(label)) << "the capture job hides it, the preview closes it";

    settle();
    const auto requests = jobs();
    ASSERT_EQ(requests.size(), 1U);
    ASSERT_TRUE(std::holds_alternative<ModeRequest>(requests[0]));
    EXPECT_EQ(std::get<ModeRequest>(requests[0]).mode, CaptureMode::Window);
}

// A timer cannot be called back once it runs. Its wake-up has to be recognised as stale by the
// generation it was started with.
TEST_F(CaptureFlowTest, EscapeDuringTheCountdownEndsItAndTheTimerFindsANewerGeneration) {
    set_delay(true);
    press_screen();
    const std::uint64_t g = state().generation;
    // This task builds the window; the drain after it shows the window and queues the timer, which
    // then stays pending through the Escape below.
    ASSERT_TRUE(fake.workers.run_next());
    fake.shell.drain();
    const std::string label = fmt::format("countdown-{}", g);
    ASSERT_TRUE(fake.shell.window(label)->visible);

    press_escape();
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_EQ(state().generation, g + 1);
    EXPECT_FALSE(fake.shell.has_window(label));
    EXPECT_FALSE(escape_registered());

    // A new countdown starts before the old timer fires: the old one must not end it.
    press_screen();
    EXPECT_EQ(state().generation, g + 2);
    // The old timer was queued before the task that builds the new countdown window, so it comes
    // out first. It was started under g while the flow is now at g + 2.
    ASSERT_TRUE(fake.workers.run_next()) << "the old timer";
    fake.shell.drain();
    EXPECT_EQ(state().phase, CapturePhase::Countdown);
    EXPECT_TRUE(jobs().empty());

    // Runs the new countdown to its end. Exactly one job shows that the old timer did not start a
    // second one.
    settle();
    EXPECT_EQ(state().phase, CapturePhase::Capturing);
    EXPECT_EQ(jobs().size(), 1U);
}

TEST_F(CaptureFlowTest, ACountdownWindowOfAnEndedAttemptIsClosedWhenItArrives) {
    set_delay(true);
    press_window();
    const std::uint64_t g = state().generation;
    press_window();  // cancels before the countdown window was built
    EXPECT_EQ(state().phase, CapturePhase::Idle);

    // The worker still builds the window although its attempt has ended. Only the main-thread step
    // notices that and destroys it, which is why the window exists until the drain.
    ASSERT_TRUE(fake.workers.run_next());
    EXPECT_TRUE(fake.shell.has_window(fmt::format("countdown-{}", g)));
    fake.shell.drain();
    EXPECT_FALSE(fake.shell.has_window(fmt::format("countdown-{}", g)));
    EXPECT_EQ(fake.workers.pending(), 0U) << "no timer for a stale window";
    // Clearing away a stale window is no end of an attempt; the one step comes from the cancel.
    EXPECT_EQ(state().generation, g + 1);
}

// With a delay the selection supplies only a place. The pixels are taken after the countdown, so
// the frozen images and their stamp are dropped as soon as the region is known.
TEST_F(CaptureFlowTest, ARegionWithDelayKeepsOnlyTheRegionAndIsCapturedLiveAfterTheCountdown) {
    set_delay(true);
    start_region_with_overlays();
    const std::uint64_t g = state().generation;

    overlay_done(0, {64, 36}, {320, 180}, {640, 360});
    EXPECT_EQ(state().phase, CapturePhase::Countdown);
    EXPECT_EQ(state().generation, g);
    // View and monitor are both 640 x 360, so the drag maps one to one: corner (64, 36), width 320
    // - 64 = 256, height 180 - 36 = 144.
    EXPECT_EQ(state().pending_region, (PendingRegion{k_primary_id, PixelRect{64, 36, 256, 144}}));
    EXPECT_TRUE(state().frozen.empty());
    EXPECT_EQ(state().stamp, std::nullopt);
    EXPECT_TRUE(escape_registered()) << "Escape stays for the countdown";
    EXPECT_EQ(windows(), std::vector<std::string>{}) << "the overlays are closed";

    settle();
    EXPECT_EQ(state().phase, CapturePhase::Capturing);
    EXPECT_FALSE(escape_registered());
    EXPECT_EQ(state().pending_region, (PendingRegion{k_primary_id, PixelRect{64, 36, 256, 144}}));
    const auto requests = jobs();
    ASSERT_EQ(requests.size(), 1U);
    // The request names a monitor and a rectangle instead of a frozen image, which tells the job
    // to grab the screen itself.
    const auto* live = std::get_if<LiveRegionRequest>(&requests[0]);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->monitor_id, k_primary_id);
    EXPECT_EQ(live->rect, (PixelRect{64, 36, 256, 144}));
}

TEST_F(CaptureFlowTest, RequestsWhileCapturingOrInstallingAreIgnored) {
    // Without a delay the press goes straight to Capturing, with no countdown and so no Escape
    // shortcut to register.
    press_screen();
    ASSERT_EQ(state().phase, CapturePhase::Capturing);
    EXPECT_FALSE(escape_registered());
    settle();
    ASSERT_EQ(jobs().size(), 1U);
    EXPECT_EQ(std::get<ModeRequest>(jobs()[0]).mode, CaptureMode::Monitor);

    // Both phases are set by hand, so the generation and the job list from the capture above stay
    // as they are and any change comes from the requests.
    for (CapturePhase phase : {CapturePhase::Capturing, CapturePhase::UpdateInstalling}) {
        set_phase(phase);
        const std::uint64_t g = state().generation;
        // Counts the tasks ever started. The pending count could not tell after settle, when a
        // task wrongly started would have run already.
        const std::size_t started = fake.workers.started;
        press_region();
        press_window();
        press_screen();
        press_escape();
        click("region");
        click("window");
        click("screen");
        overlay_cancel();
        overlay_done(0, {1, 1}, {9, 9}, {640, 360});
        settle();
        EXPECT_EQ(state().phase, phase);
        EXPECT_EQ(state().generation, g);
        EXPECT_EQ(fake.workers.started, started);
        EXPECT_FALSE(escape_registered());
        EXPECT_EQ(status(), "Ready");
    }
    EXPECT_EQ(jobs().size(), 1U);
}

// Later tests and late worker results lean on this count, so each block below names the exact
// number: a start adds one, an end adds one, a change of phase in between adds nothing.
TEST_F(CaptureFlowTest, GenerationCountsStartsAndEndsOnly) {
    EXPECT_EQ(state().generation, 0U);
    // A cancelled region capture: start and end.
    press_region();
    press_escape();
    EXPECT_EQ(state().generation, 2U);
    settle();

    // A selection keeps the generation; a failed job ends the capture.
    start_region_with_overlays();
    EXPECT_EQ(state().generation, 3U);
    overlay_done(0, {0, 0}, {100, 100}, {640, 360});
    EXPECT_EQ(state().generation, 3U);
    settle();
    // The recording job never reports back, so the test posts the failure to the main thread in
    // its place. The lambda holds its own copy of the handle.
    post_to_main(
        app, [app = app]() mutable { capture_finished_task(app, CaptureFailure{"Capture failed: gone"}); });
    settle();
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_EQ(state().generation, 4U);
    EXPECT_EQ(status(), "Error: Capture failed: gone");

    // A save-folder failure ends an attempt that never started: one step.
    set_save_folder(m_dir / "missing");
    press_window();
    // From 4 to 5 in one step: the folder is checked before a start is counted, and only the end
    // adds to the number. No worker was started either.
    EXPECT_EQ(state().generation, 5U);
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_EQ(status(), fmt::format("Error: Save folder does not exist: {}", (m_dir / "missing").string()));
    EXPECT_EQ(fake.workers.pending(), 0U);
}

// The old preview has to go before anything else of the new request happens, even if that request
// then fails.
TEST_F(CaptureFlowTest, ANewRequestInPreviewDestroysThePreviewFirst) {
    WindowOptions preview;
    preview.label = "preview";
    // Built by hand, because the recording job never brings a capture as far as a preview.
    ASSERT_TRUE(fake.shell.build_window(preview).has_value());
    set_phase(CapturePhase::Preview);
    // Cleared so that the first log entry below is the first thing the request did to a window.
    fake.shell.clear_log();

    press_screen();
    EXPECT_FALSE(fake.shell.has_window("preview"));
    EXPECT_EQ(state().phase, CapturePhase::Capturing);
    EXPECT_EQ(fake.shell.log().front(), "destroy preview");

    // With the save folder gone meanwhile, the flow ends in Idle and the preview is gone too.
    settle();
    // The settle above let the first capture's job run out, so the second preview starts with no
    // task pending.
    ASSERT_TRUE(fake.shell.build_window(preview).has_value());
    set_phase(CapturePhase::Preview);
    set_save_folder(m_dir / "missing");
    click("region");
    // The preview is destroyed although the folder check then refuses the request, so the refusal
    // does not bring it back.
    EXPECT_FALSE(fake.shell.has_window("preview"));
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_TRUE(status().starts_with("Error: Save folder does not exist: ")) << status();
}

TEST_F(CaptureFlowTest, AFailedFreezeEndsTheCaptureWithItsMessage) {
    // Only the second monitor fails. One failure ends the whole freeze: the primary gets no
    // overlay from its own good image.
    fake.screen.monitors[1].capture_error = "grab failed";
    press_region();
    const std::uint64_t g = state().generation;
    settle();
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_EQ(state().generation, g + 1);
    EXPECT_FALSE(escape_registered());
    EXPECT_TRUE(windows().empty());
    EXPECT_EQ(status(), "Error: Capture failed: grab failed");
}

// The entry belongs to a capture whose save is still open. A failure of the new capture must not
// be written into it or announced to its window.
TEST_F(CaptureFlowTest, AFailedFreezeLeavesThePendingPreviewEntryOfAnEarlierCaptureAlone) {
    // The earlier preview window could not be destroyed, so its entry is still pending.
    WindowOptions preview;
    preview.label = "preview";
    ASSERT_TRUE(fake.shell.build_window(preview).has_value());
    // Makes the destroy at the start of the new request fail. The request carries on all the same,
    // as the status from the freeze shows.
    fake.shell.fail("destroy", "preview", "busy");
    *app.state<State>().preview_entry.lock() =
        PreviewEntry{"earlier-id", PreviewPending{{1, 2, 3}, std::nullopt}};
    set_phase(CapturePhase::Preview);
    fake.screen.list_monitors_error = "no display";

    press_region();
    settle();
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_FALSE(escape_registered());
    EXPECT_EQ(status(), "Error: Capture failed: no display");
    // Holds the lock while the checks below point into the entry.
    auto entry = app.state<State>().preview_entry.lock();
    ASSERT_TRUE(entry->has_value());
    EXPECT_EQ((*entry)->id, "earlier-id");
    const auto* pending = std::get_if<PreviewPending>(&(*entry)->save);
    ASSERT_NE(pending, nullptr);
    // Still unset: the text of the failed freeze went to the status and not to the earlier save.
    EXPECT_EQ(pending->failed, std::nullopt);
    EXPECT_TRUE(fake.shell.emitted().empty());
}

TEST_F(CaptureFlowTest, AnOverlayThatCannotOpenEndsTheCaptureAndClosesTheOthers) {
    // Lets the second of the two overlays fail, so the check on the windows also covers the first
    // one, which had no error of its own.
    fake.shell.fail("show", "overlay-1", "no compositor");
    press_region();
    settle();
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_TRUE(state().frozen.empty());
    EXPECT_TRUE(windows().empty());
    EXPECT_FALSE(escape_registered());
    EXPECT_EQ(status(), "Error: Region overlay: no compositor");
}

TEST_F(CaptureFlowTest, ACountdownWindowThatCannotBeBuiltFoundOrShownEndsTheCapture) {
    struct Case {
        const char* name;
        std::function<void(CaptureFlowTest&, const std::string&)> script;
        std::string status;
    };
    const Case cases[] = {
        {"build",
         [](CaptureFlowTest& t, const std::string& l) { t.fake.shell.fail("build", l, "no web view"); },
         "Error: Countdown: no web view"},
        {"show", [](CaptureFlowTest& t, const std::string& l) { t.fake.shell.fail("show", l, "unmapped"); },
         "Error: Countdown: unmapped"},
    };
    set_delay(true);
    for (const auto& c : cases) {
        // The failure has to be scripted before the window is built, so the label is worked out
        // ahead: the press will raise the generation by one.
        const std::string label = fmt::format("countdown-{}", state().generation + 1);
        c.script(*this, label);
        press_window();
        settle();
        EXPECT_EQ(state().phase, CapturePhase::Idle) << c.name;
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_FALSE(fake.shell.has_window(label)) << c.name;
        EXPECT_FALSE(escape_registered()) << c.name;
        fake.shell.clear_failures();
    }

    // The window is gone before the main thread gets to show it.
    press_window();
    // Read after the press this time, so the generation is already the one in the label.
    const std::string label = fmt::format("countdown-{}", state().generation);
    ASSERT_TRUE(fake.workers.run_next());
    // Falls between the worker that built the window and the main-thread step that shows it, which
    // settle runs next.
    ASSERT_TRUE(fake.shell.destroy(label).has_value());
    settle();
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_EQ(status(), "Error: Countdown: window not found");
    EXPECT_TRUE(jobs().empty());
}

// The overlays' cancel ends a selection only. Escape would end this countdown, but a late message
// from an overlay page must not.
TEST_F(CaptureFlowTest, OverlayCancelOutsideTheSelectionDoesNothing) {
    set_delay(true);
    press_window();
    const std::uint64_t g = state().generation;
    overlay_cancel();
    EXPECT_EQ(state().phase, CapturePhase::Countdown);
    EXPECT_EQ(state().generation, g);
}

TEST_F(CaptureFlowTest, TheFreezeHidesTheProgramsWindowsAndShowsOnlyTheSettingsWindowAgain) {
    // No attempt of this test has the number 9, so hiding has to go by the windows that exist and
    // not by the current generation.
    for (const char* label : {"settings", "preview", "countdown-9"}) {
        WindowOptions options;
        options.label = label;
        ASSERT_TRUE(fake.shell.build_window(options).has_value());
    }
    ASSERT_TRUE(fake.shell.show("settings").has_value());
    press_region();
    // Cleared after the press, so the log holds only what the freeze on the worker does.
    fake.shell.clear_log();
    fake.workers.sleeps.clear();
    ASSERT_TRUE(fake.workers.run_next());

    EXPECT_EQ(fake.workers.sleeps, (std::vector<std::chrono::milliseconds>{300ms}));
    // The order matters: the visibility of the settings window is read before it is hidden, since
    // afterwards the answer would be lost. The second round takes the protection off again, and
    // the settings window is shown last.
    EXPECT_EQ(fake.shell.log(),
              (std::vector<std::string>{
                  "is_visible settings", "hide settings", "set_content_protection settings", "hide preview",
                  "set_content_protection preview", "hide countdown-9", "set_content_protection countdown-9",
                  "set_content_protection settings", "set_content_protection preview",
                  "set_content_protection countdown-9", "show settings"}));
    EXPECT_TRUE(fake.shell.window("settings")->visible);
    EXPECT_FALSE(fake.shell.window("preview")->visible);
    EXPECT_EQ(fake.shell.window("preview")->protection, ContentProtection::Off);
    EXPECT_EQ(fake.screen.monitor_captures(), 2);

    // A settings window that was hidden, or whose visibility cannot be read, stays hidden.
    for (bool query_fails : {false, true}) {
        // Ends the selection still running, as otherwise the next region press would only cancel
        // it and no freeze would run.
        press_escape();
        settle();
        ASSERT_TRUE(fake.shell.hide("settings").has_value());
        if (query_fails) {
            // The window really is visible here and only the question fails. That it stays hidden
            // afterwards shows that an unreadable answer counts as not visible.
            ASSERT_TRUE(fake.shell.show("settings").has_value());
            fake.shell.fail("is_visible", "settings", "no answer");
        }
        press_region();
        settle();
        EXPECT_FALSE(fake.shell.window("settings")->visible) << query_fails;
        fake.shell.clear_failures();
    }
}

}  // namespace
}  // namespace tavelmorn
