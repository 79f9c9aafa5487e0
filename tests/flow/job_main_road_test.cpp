// The main road of the product played through the shell as a user would: a shortcut or an overlay
// command starts a capture, the real capture job runs on the fake desktop (pixels, stage pair, source
// reading, renderer page, evidence pair, clipboard), and the files on disk are checked by a reader
// that trusts nothing but the files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/shortcuts.h"
#include "app/state.h"
#include "app/tray.h"
#include "base/os_error.h"
#include "capture/capture_flow.h"
#include "fakes/fake_accessibility.h"
#include "fakes/fake_app.h"
#include "fakes/fake_ocr_engine.h"
#include "fakes/fake_renderer_page.h"
#include "image/png.h"
#include "settings/settings_store.h"
#include "support/record_checker.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::FakeRendererPage;
using fakes::FakeScreenCapture;
using fakes::RendererAnswer;
using testing::list_names;
using testing::read_bytes;
using testing::read_file;
using Json = nlohmann::ordered_json;

// The fake desktop has two monitors that differ in id, size and origin, so a mix-up shows in the
// record as well as in the pixels. The left one spans x from -80 to 0, which makes desktop
// coordinates negative there, and the editor window lies wholly inside the primary.
constexpr std::uint32_t k_primary_id = 11;
constexpr std::uint32_t k_left_id = 22;
constexpr std::uint32_t k_editor_pid = 900;
constexpr std::uint64_t k_editor_window = 0x5001;
constexpr Bounds k_primary{0, 0, 64, 48};
constexpr Bounds k_left{-80, 0, 80, 60};
constexpr Bounds k_editor_frame{10, 8, 40, 30};

Shortcut alt_shift(KeyCode key) {
    return Shortcut{Modifier::Alt | Modifier::Shift, key};
}

// Comparing decoded pixels keeps the tests independent of how a PNG was compressed. A failed
// decode is recorded without stopping the test, and the empty image returned then fails the
// comparison that follows.
RgbaImage pixels_of(const std::vector<std::uint8_t>& png) {
    auto image = decode_png_rgba8(png);
    EXPECT_TRUE(image.has_value());
    return image.value_or(RgbaImage{});
}

// The pixels of rect (inside the image) cut out by hand.
RgbaImage cut(const RgbaImage& image, const PixelRect& rect) {
    RgbaImage out{rect.width, rect.height, {}};
    for (std::uint32_t y = 0; y < rect.height; ++y) {
        // A row starts at pixel (rect.y + y) * width + rect.x, with four bytes per pixel. For {8,
        // 6, 32, 24} in a 64 pixel wide image the first row starts at (6 * 64 + 8) * 4 = 1568 and
        // is 32 * 4 = 128 bytes long. Nothing is clipped, so a rect reaching outside would read
        // past the image.
        const auto* row = &image.pixels[(static_cast<std::size_t>(rect.y + y) * image.width + rect.x) * 4];
        out.pixels.insert(out.pixels.end(), row, row + static_cast<std::size_t>(rect.width) * 4);
    }
    return out;
}

// The capture PNG without footer that a renderer page was given.
std::vector<std::uint8_t> input_of(const fakes::RendererVisit& visit) {
    // A visit without input, or one answered with something other than raw bytes, gives an empty
    // vector. That cannot be decoded, so pixels_of reports it.
    if (!visit.input) return {};
    const auto* raw = std::get_if<IpcRawReply>(&*visit.input);
    return raw != nullptr ? raw->bytes : std::vector<std::uint8_t>{};
}

class MainRoadTest : public ::testing::Test {
  protected:
    // The folders and the settings file exist before the app starts, so whatever it reads at start
    // is already the configuration of the test. The desktop is filled in afterwards, before any
    // capture is asked for.
    void SetUp() override {
        fs::create_directories(m_dir / "config");
        fs::create_directories(m_save);
        fake.shell.set_config_dir(m_dir / "config");
        fake.shell.set_data_dir(m_dir / "data");
        write_settings(false);

        fake.start(fakes::FakeApp::no_updater());
        settle();
        m_ocr->languages["en-US"].lines_by_tile[0] = {fakes::fake_line("Case 12", {{1, 1, 20, 6}})};

        // The scale of 1.5 does not change the pixel count: bounds and image are both 64 by 48.
        // Each source gets a different last argument for its generated image, so pixels taken from
        // the wrong one do not match.
        auto& primary = fake.screen.add_monitor(k_primary_id, k_primary, 1.5F);
        primary.image = FakeScreenCapture::generated_image(k_primary.width, k_primary.height, 1);
        auto& left = fake.screen.add_monitor(k_left_id, k_left);
        left.image = FakeScreenCapture::generated_image(k_left.width, k_left.height, 2);
        auto& editor = fake.screen.add_window(k_editor_pid, "Gedit", "notes.txt", k_editor_frame);
        editor.image = FakeScreenCapture::generated_image(k_editor_frame.width, k_editor_frame.height, 3);
        fake.system.image_paths[k_editor_pid] = "/usr/bin/gedit";
        // The shell keeps its own monitor list beside the one of the fake screen, and the two must
        // agree on ids and bounds. A test that changes only one of them makes them disagree on
        // purpose.
        fake.shell.set_monitors(
            {ShellMonitor{k_primary_id, k_primary, 1.5}, ShellMonitor{k_left_id, k_left, 1.0}});
        // The point (5, 5) is on the primary but outside the editor frame, which starts at (10,
        // 8). The window tests therefore cannot pass merely because the cursor was over the
        // window.
        fake.shell.set_cursor(PhysicalPosition{5, 5});
        fake.screen.cursor = ScreenPoint{5, 5};
        // Tests search the log for the first matching line, so lines from the start of the app
        // must not be in it.
        fake.shell.clear_log();
    }

    // Replaces the whole settings file. The delay tests call it again after the app has started,
    // so they also rely on the new value being picked up without a restart. The line break in
    // captured_by is CR LF on purpose: the record is expected to hold a plain LF.
    void write_settings(bool delay) {
        Settings settings;
        settings.save_folder = m_save;
        settings.captured_by = "Lab 3\r\nDesk";
        settings.delay = delay;
        // A fatal assertion returns from this helper only, so the caller goes on after a failed
        // save.
        ASSERT_TRUE(save_settings(m_dir / "config", settings, linux_backend::posix_file_ops()).has_value());
    }

    // Runs worker threads and main-thread tasks until both are quiet.
    void settle() { fake.settle(); }

    // Drains main-thread tasks but does not run the workers. The capture job is still queued on
    // return, which lets a test look at the phase or change the disk before settle() lets the job
    // go on.
    void tap(const Shortcut& shortcut) {
        fake.shortcuts.tap(shortcut);
        fake.shell.drain();
    }

    // Plays the end of a drag on the overlay of monitor number m, sent from the window with the
    // matching label. The points are relative to that overlay, and view is its size. Only
    // main-thread tasks are drained afterwards, so a countdown can still be observed.
    void overlay_done(std::uint64_t m, OverlayPoint from, OverlayPoint to, OverlayView view) {
        // Doubled braces are how fmt writes one literal brace; the single pairs take the values.
        const std::string args = fmt::format(R"({{"m":{},"from":[{},{}],"to":[{},{}],"view":[{},{}]}})", m,
                                             from.x, from.y, to.x, to.y, view.width, view.height);
        const auto reply =
            fake.shell.invoke(fmt::format("overlay-{}", m), "overlay_done", IpcBody::json(args));
        ASSERT_TRUE(reply.has_value());
        ASSERT_TRUE(std::holds_alternative<IpcJsonReply>(*reply)) << args;
        fake.shell.drain();
    }

    // Returns a snapshot, so a stamp taken from it stays as it was while the app moves on.
    CaptureState state() { return app.state<State>().capture.copy(); }
    std::string status() { return fake.tray.item("status")->options.text; }
    fs::path staging() const { return m_dir / "data" / "staging"; }
    // A staging folder that was never made counts as empty, since some failures happen before it
    // is needed.
    std::vector<std::string> staged_names() {
        return fs::exists(staging()) ? list_names(staging()) : std::vector<std::string>{};
    }

    // The one evidence record in the save folder; its id.
    std::string saved_id() {
        // Both files of a pair start with the same id, so either name would serve. Any other count
        // is reported and gives an empty id, which callers check before they build paths from it.
        const auto names = list_names(m_save);
        EXPECT_EQ(names.size(), 2U);
        if (names.size() != 2) return {};
        return names[0].substr(0, 36);
    }
    Json record(const std::string& id) { return testing::read_record_json(m_save / (id + ".json")); }

    // The record's own claims about the capture, checked against what the desktop showed.
    void expect_evidence(const std::string& id, const std::vector<std::uint8_t>& capture_png) {
        EXPECT_EQ(list_names(m_save), (std::vector<std::string>{id + ".json", id + ".png"}));
        EXPECT_TRUE(testing::check_evidence_pair(m_save, id));
        // The footer is drawn under exactly the captured image.
        EXPECT_EQ(read_bytes(m_save / (id + ".png")), FakeRendererPage::draw_footer(capture_png));
        EXPECT_TRUE(staged_names().empty());
        // The clipboard holds the saved image byte for byte.
        EXPECT_EQ(fake.clipboard.last_png, read_bytes(m_save / (id + ".png")));
        EXPECT_EQ(status(), fmt::format("Saved {}.png, copied to the clipboard", id));
    }

    // Members are initialised in this order and destroyed in reverse. The paths need m_tmp, while
    // app and m_page refer into fake, so fake has to come before them and outlive them.
    testing::TempDir m_tmp;
    fs::path m_dir = m_tmp.path();
    fs::path m_save = m_dir / "save";
    fakes::FakeApp fake;
    AppHandle& app = fake.app;
    FakeRendererPage m_page{fake.shell};
    std::shared_ptr<fakes::FakeAccessibility> m_a11y = fake.accessibility;
    std::shared_ptr<fakes::FakeOcrBackend> m_ocr = fake.ocr;
};

TEST_F(MainRoadTest, ScreenCaptureGoesFromTheShortcutToACheckedEvidencePair) {
    // The answer is queued before the shortcut, so it is in place when the job reaches the page.
    m_page.then(RendererAnswer::Hold);
    tap(alt_shift(KeyCode::Digit3));
    ASSERT_EQ(state().phase, CapturePhase::Capturing);

    // The job runs on a thread of its own while the test plays the main thread and the page.
    std::thread job([this] { fake.workers.run_all(); });
    // Blocks until the page holds a request. From here the job waits for the answer, so the disk
    // can be inspected halfway through the capture.
    const auto label = m_page.wait_for_held();
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(*label, "renderer-0");

    // The stage pair is there before any final file: the raw pixels and the stage record.
    const auto staged = staged_names();
    ASSERT_EQ(staged.size(), 2U);
    const std::string id = staged[0].substr(0, 36);
    EXPECT_EQ(staged, (std::vector<std::string>{id + ".stage.json", id + ".stage.png"}));
    EXPECT_TRUE(list_names(m_save).empty());
    // Read now because a successful job removes the stage pair.
    const auto capture_png = read_bytes(staging() / (id + ".stage.png"));
    EXPECT_EQ(pixels_of(capture_png), fake.screen.monitors[0].image);

    // The preview opens on the staged image while the footer is still being drawn.
    fake.shell.drain();
    EXPECT_TRUE(fake.shell.window("preview").has_value());

    // The order matters: the answer frees the job, join waits for its end, and only then does
    // settle() run the workers and tasks that are left. Joining before the answer would wait
    // forever.
    m_page.answer_held(*label);
    job.join();
    settle();

    expect_evidence(id, capture_png);
    const Json r = record(id);
    EXPECT_EQ(r["mode"], "monitor");
    EXPECT_EQ(r["captured_by"], "Lab 3\nDesk");
    EXPECT_EQ(r["ocr_text"], "Case 12");
    EXPECT_EQ(r["monitor"]["id"], k_primary_id);
    EXPECT_EQ(r["monitor"]["bounds"]["width"], k_primary.width);
    EXPECT_EQ(r["monitor"]["scale_factor"], 1.5);
    EXPECT_EQ(r["client"]["os"], "linux");
    EXPECT_EQ(r["client"]["app_name"], "Tavelmorn Screenshot");
    // The program's windows were out of the picture for the settle time before the pixels.
    EXPECT_NE(std::find(fake.workers.sleeps.begin(), fake.workers.sleeps.end(), 300ms),
              fake.workers.sleeps.end());
    EXPECT_EQ(state().phase, CapturePhase::Preview);
}

TEST_F(MainRoadTest, WindowCaptureRecordsTheSourceProcessAndTheAddressBar) {
    // The source is a browser whose address bar the accessibility side can read.
    fake.system.image_paths[k_editor_pid] = "/usr/lib/chromium/chromium";
    // This is the same window as seen from the accessibility side. Its pid, title and rectangle
    // repeat those of the fake screen window, and its handle is the key of the element tree below.
    TopLevelWindow window;
    window.handle = k_editor_window;
    window.pid = k_editor_pid;
    window.visible = true;
    window.rect = ScreenRect{10, 8, 40, 30};
    window.title = "notes.txt";
    m_a11y->windows = {window};
    // The address sits in an edit field inside a toolbar along the top of the window, with
    // ordinary content below it.
    m_a11y->trees[k_editor_window] = fakes::fake_element(
        "", {10, 8, 40, 30},
        {fakes::fake_toolbar({10, 8, 40, 4},
                             {fakes::fake_edit("https://example.org/case/12", {12, 8, 30, 4})}),
         fakes::fake_element("Body", {12, 14, 10, 4})});

    tap(alt_shift(KeyCode::Digit2));
    settle();

    const std::string id = saved_id();
    ASSERT_FALSE(id.empty());
    // The page was handed the window's own pixels, and the footer went under exactly those.
    const auto capture_png = input_of(m_page.visits().at(0));
    EXPECT_EQ(pixels_of(capture_png), fake.screen.windows[0].image);
    expect_evidence(id, capture_png);

    const Json r = record(id);
    EXPECT_EQ(r["mode"], "window");
    EXPECT_EQ(r["source"]["app_name"], "Gedit");
    EXPECT_EQ(r["source"]["process"]["pid"], k_editor_pid);
    // The executable name is the last part of the path set above, while app_name still comes from
    // the screen window. The two differ here, which shows that neither is derived from the other.
    EXPECT_EQ(r["source"]["process"]["exe_name"], "chromium");
    EXPECT_EQ(r["source"]["window_title"], "notes.txt");
    EXPECT_EQ(r["source"]["selection"], "frontmost");
    EXPECT_EQ(r["url"], "https://example.org/case/12");
    EXPECT_EQ(r["url_source"], "address_bar");
    // The footer page was given the same URL that the record hashes.
    const auto opts = m_page.visits().at(0).opts;
    ASSERT_TRUE(opts && std::holds_alternative<IpcJsonReply>(*opts));
    EXPECT_EQ(Json::parse(std::get<IpcJsonReply>(*opts).json)["url"], r["url"]);
}

TEST_F(MainRoadTest, RegionWithoutDelayKeepsTheFreezeStampAndCropsTheFrozenPixels) {
    tap(alt_shift(KeyCode::Digit1));
    settle();
    ASSERT_EQ(state().phase, CapturePhase::SelectingRegion);
    // Stamp and pixels are copied before the selection, because the next steps replace the image
    // and move the state on.
    const CaptureStamp freeze = state().stamp.value();
    const RgbaImage frozen = fake.screen.monitors[0].image;
    const int captures_before = fake.screen.monitor_captures();
    // What the screen shows after the freeze is not what the user selected on.
    fake.screen.monitors[0].image = FakeScreenCapture::generated_image(k_primary.width, k_primary.height, 9);

    // The view is as large as the monitor, so overlay points equal pixels: (8, 6) to (40, 30)
    // gives a crop at (8, 6) of 32 by 24.
    overlay_done(0, {8, 6}, {40, 30}, {64, 48});
    settle();

    ASSERT_EQ(list_names(m_save).size(), 2U) << status();
    EXPECT_EQ(saved_id(), freeze.id);
    const auto capture_png = input_of(m_page.visits().at(0));
    EXPECT_EQ(pixels_of(capture_png), cut(frozen, {8, 6, 32, 24}));
    expect_evidence(freeze.id, capture_png);
    // An unchanged count proves that the crop came from the frozen image and not from a second
    // capture.
    EXPECT_EQ(fake.screen.monitor_captures(), captures_before);

    const Json r = record(freeze.id);
    EXPECT_EQ(r["captured_at_utc"], freeze.captured_at_utc);
    EXPECT_EQ(r["mode"], "region");
    // The monitor block names the whole monitor, not the selected area.
    EXPECT_EQ(r["monitor"]["bounds"]["width"], k_primary.width);
    EXPECT_EQ(r["monitor"]["bounds"]["height"], k_primary.height);
}

TEST_F(MainRoadTest, RegionWithDelayIsCapturedLiveAfterTheCountdownWithANewStamp) {
    write_settings(true);
    tap(alt_shift(KeyCode::Digit1));
    settle();
    const CaptureStamp freeze = state().stamp.value();
    const int captures_before = fake.screen.monitor_captures();

    // The left monitor, whose origin lies left of the primary's.
    overlay_done(1, {10, 10}, {50, 40}, {80, 60});
    ASSERT_EQ(state().phase, CapturePhase::Countdown);
    const RgbaImage live = FakeScreenCapture::generated_image(k_left.width, k_left.height, 7);
    // Swapped in while the countdown runs, so only a capture made after it can contain these
    // pixels.
    fake.screen.monitors[1].image = live;
    settle();

    const std::string id = saved_id();
    ASSERT_FALSE(id.empty()) << status();
    EXPECT_NE(id, freeze.id);
    EXPECT_EQ(fake.screen.monitor_captures(), captures_before + 1);
    const auto capture_png = input_of(m_page.visits().at(0));
    EXPECT_EQ(pixels_of(capture_png), cut(live, {10, 10, 40, 30}));
    expect_evidence(id, capture_png);
    const Json r = record(id);
    EXPECT_NE(r["captured_at_utc"], "");
    EXPECT_EQ(r["monitor"]["id"], k_left_id);
    EXPECT_EQ(r["monitor"]["bounds"]["x"], k_left.x);

    // The countdown window went out of the picture with the others and was never shown again.
    const auto log = fake.shell.log();
    const auto hidden = std::find_if(
        log.begin(), log.end(), [](const std::string& line) { return line.starts_with("hide countdown-"); });
    // The search below starts at this line, so it must exist. Countdown windows shown earlier are
    // expected and do not count.
    ASSERT_NE(hidden, log.end());
    EXPECT_TRUE(std::none_of(hidden, log.end(),
                             [](const std::string& line) { return line.starts_with("show countdown-"); }));
}

TEST_F(MainRoadTest, RegionWhoseMonitorIsGoneAfterTheCountdownFails) {
    write_settings(true);
    tap(alt_shift(KeyCode::Digit1));
    settle();
    overlay_done(1, {10, 10}, {50, 40}, {80, 60});
    ASSERT_EQ(state().phase, CapturePhase::Countdown);
    // Removes the left monitor, which was added last, from the fake screen only. The shell still
    // lists it, so the failure has to come from the capture side.
    fake.screen.monitors.pop_back();
    settle();

    EXPECT_EQ(status(), "Error: Capture failed: the monitor of the region is gone");
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_TRUE(list_names(m_save).empty());
    EXPECT_TRUE(staged_names().empty());
    EXPECT_FALSE(fake.shell.window("preview").has_value());
    // The job stops before anything is staged, previewed or sent to the page.
    EXPECT_TRUE(m_page.visits().empty());
}

TEST_F(MainRoadTest, TheSettingsWindowLeavesThePictureAndComesBack) {
    open_settings_window(app);
    fake.shell.drain();
    ASSERT_TRUE(fake.shell.window("settings").value().visible);
    // Drops the line from opening the window, so that "show settings" below can only mean its
    // return.
    fake.shell.clear_log();

    tap(alt_shift(KeyCode::Digit2));
    settle();

    ASSERT_EQ(list_names(m_save).size(), 2U) << status();
    const auto log = fake.shell.log();
    const auto hidden = std::find(log.begin(), log.end(), "hide settings");
    const auto shielded = std::find(log.begin(), log.end(), "set_content_protection settings");
    const auto shown = std::find(log.begin(), log.end(), "show settings");
    ASSERT_NE(hidden, log.end());
    ASSERT_NE(shielded, log.end());
    ASSERT_NE(shown, log.end());
    // Hiding and protecting must both come before the window returns. Their order between
    // themselves is left open.
    EXPECT_LT(hidden, shown);
    EXPECT_LT(shielded, shown);
    const auto settings = fake.shell.window("settings").value();
    EXPECT_TRUE(settings.visible);
    EXPECT_EQ(settings.protection, ContentProtection::Off);
    // The preview of this capture was opened after the pixels and is not hidden by them.
    EXPECT_TRUE(fake.shell.window("preview").value().visible);
}

// What the user reads when a capture cannot be finished, and what stays on disk.
class MainRoadFailureTest : public MainRoadTest {};

TEST_F(MainRoadFailureTest, AStagingFolderThatCannotBeMadeStagesNothing) {
    // A plain file at the data path makes creating a folder below it fail with ENOTDIR. The
    // expected text goes through os_error_text, so the system's wording is not fixed here.
    testing::write_file(m_dir / "data", "a file where the data folder should be");
    tap(alt_shift(KeyCode::Digit3));
    settle();
    EXPECT_EQ(status(), fmt::format("Error: Capture not staged: {}", os_error_text(ENOTDIR)));
    EXPECT_EQ(state().phase, CapturePhase::Idle);
    EXPECT_TRUE(list_names(m_save).empty());
    EXPECT_TRUE(m_page.visits().empty());
}

TEST_F(MainRoadFailureTest, TheDataFolderResolverErrorIsShownUnchanged) {
    fake.shell.set_data_dir(std::unexpected(ShellError{"no data folder here"}));
    tap(alt_shift(KeyCode::Digit3));
    settle();
    EXPECT_EQ(status(), "Error: no data folder here");
    EXPECT_TRUE(list_names(m_save).empty());
}

TEST_F(MainRoadFailureTest, ASaveFolderRemovedBeforeTheJobStagesNothing) {
    tap(alt_shift(KeyCode::Digit3));
    ASSERT_EQ(state().phase, CapturePhase::Capturing);
    // The job is still queued at this point, so it meets a save folder that existed when the
    // shortcut was pressed.
    fs::remove_all(m_save);
    settle();
    EXPECT_EQ(status(), fmt::format("Error: Save folder does not exist: {}", m_save.string()));
    EXPECT_TRUE(staged_names().empty());
    // The folder is checked before the screen is read, so not even one capture is made.
    EXPECT_EQ(fake.screen.monitor_captures(), 0);
}

TEST_F(MainRoadFailureTest, AFooterThatIsNotDrawnLeavesTheStagePairAndTellsThePreview) {
    m_page.then(RendererAnswer::Fail);
    tap(alt_shift(KeyCode::Digit3));
    settle();
    EXPECT_EQ(status(), "Error: Footer not drawn: canvas lost");
    EXPECT_TRUE(list_names(m_save).empty());
    const auto staged = staged_names();
    ASSERT_EQ(staged.size(), 2U);
    const std::string id = staged[0].substr(0, 36);
    // The preview opened for this capture shows the failure and holds the phase until it closes.
    EXPECT_EQ(state().phase, CapturePhase::Preview);
    // Asks as the preview window would, with the id taken from the stage pair. The message comes
    // without the "Error: " that the tray puts in front.
    const auto reply =
        fake.shell.invoke("preview", "preview_state", IpcBody::json(fmt::format(R"({{"id":"{}"}})", id)));
    ASSERT_TRUE(reply && std::holds_alternative<IpcJsonReply>(*reply));
    EXPECT_EQ(std::get<IpcJsonReply>(*reply).json,
              R"({"state":"failed","message":"Footer not drawn: canvas lost"})");
}

TEST_F(MainRoadFailureTest, AClipboardFailureStillSavesThePair) {
    fake.clipboard.fail = "clipboard busy";
    tap(alt_shift(KeyCode::Digit3));
    settle();
    const std::string id = saved_id();
    ASSERT_FALSE(id.empty()) << status();
    EXPECT_TRUE(testing::check_evidence_pair(m_save, id));
    EXPECT_EQ(status(), fmt::format("Error: clipboard: clipboard busy. Saved {}.png", id));
    EXPECT_FALSE(fake.clipboard.last_png.has_value());
}

TEST_F(MainRoadFailureTest, ASaveFolderGoneDuringTheExchangeKeepsTheStagePairAndWritesNoFinalFile) {
    m_page.then(RendererAnswer::Hold);
    tap(alt_shift(KeyCode::Digit3));
    std::thread job([this] { fake.workers.run_all(); });
    const auto label = m_page.wait_for_held();
    ASSERT_TRUE(label.has_value());
    // The page holds the job, so the stage pair is already written and the earlier folder check
    // has passed. Only the final write can notice the loss.
    fs::remove_all(m_save);
    m_page.answer_held(*label);
    job.join();
    settle();

    // Only the start is compared, because the rest depends on the error met while writing.
    EXPECT_TRUE(status().starts_with("Error: Files not written: ")) << status();
    // The job must not create the save folder again. The stage pair stays behind as the remaining
    // copy of the capture.
    EXPECT_FALSE(fs::exists(m_save));
    EXPECT_EQ(staged_names().size(), 2U);
}

}  // namespace
}  // namespace tavelmorn
