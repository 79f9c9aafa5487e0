// The preview window and its save state, played as the user and the preview page do: a capture
// shortcut, the capture job's end as the main-thread task it posts, the page's commands and "shot" image
// requests through the shell, the window's close button. The job body is scripted here so that a
// test can stop it between its preview hand-off and its end; it stages, writes and copies exactly
// what the real job does, through the same functions.
#include "capture/preview_window.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/shortcuts.h"
#include "app/state.h"
#include "capture/capture_flow.h"
#include "capture/capture_job.h"
#include "capture/clipboard_copy.h"
#include "capture/footer_options.h"
#include "config/app_config.h"
#include "fakes/fake_app.h"
#include "fakes/fake_renderer_page.h"
#include "image/png.h"
#include "record/capture_files.h"
#include "record/capture_stamp.h"
#include "record/client.h"
#include "record/meta.h"
#include "record/sha256.h"
#include "settings/settings_store.h"
#include "support/record_checker.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

namespace fs = std::filesystem;
using testing::list_names;
using testing::read_file;

// The highlight tests rely on this size: a rectangle of 0,0,40,30 covers the whole capture and is
// accepted, while a width of 41 or a start at y 30 is refused.
constexpr std::uint32_t k_width = 40;
constexpr std::uint32_t k_height = 30;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// One job the scripted body ran up to its preview hand-off.
struct StagedJob {
    // finish_saved needs both parts again: the metadata goes into the record and names the files
    // by its id, and the PNG is the image before the footer is drawn.
    Meta meta;
    std::vector<std::uint8_t> png;
};

// A test runs in a fixed order: start_screen_capture stages a job, a drain lets the preview open,
// then finish_saved or finish_failed plays the job's end. Leaving out the middle drain keeps the
// hand-off queued, which the first test uses to look at the moment before the window exists.
class PreviewFlowTest : public ::testing::Test {
  public:
    // The folders and the settings file are written before the app starts, so that it starts with
    // this save folder and name. A failed ASSERT here is fatal, and googletest then skips the test
    // body.
    void SetUp() override {
        fs::create_directories(m_dir / "config");
        fs::create_directories(save_folder());
        fs::create_directories(m_dir / "data");
        fake.shell.set_config_dir(m_dir / "config");
        fake.shell.set_data_dir(m_dir / "data");
        Settings settings;
        settings.save_folder = save_folder();
        settings.captured_by = "Ann Example";
        ASSERT_TRUE(save_settings(m_dir / "config", settings, linux_backend::posix_file_ops()).has_value());

        fake.start(fakes::FakeApp::no_updater());
        settle();
        // The scripted body ends after staging and posts no result of its own. The capture stays
        // in progress until the test calls finish_saved or finish_failed.
        fake.capture_jobs->script([this](AppHandle& job_app, CaptureRequest) { stage_job(job_app); });
    }

    fs::path save_folder() const { return m_dir / "save"; }
    fs::path staging() const { return m_dir / "data" / "staging"; }

    void settle() { fake.settle(); }

    // Alt+Shift+3, then the job thread up to its preview hand-off; the hand-off's task runs on the
    // main thread when the test drains.
    StagedJob start_screen_capture() {
        // Counting the jobs before the shortcut shows whether this press ran exactly one, even
        // when the test has captured before.
        const std::size_t before = m_jobs.size();
        fake.shortcuts.tap(Shortcut{Modifier::Alt | Modifier::Shift, KeyCode::Digit3});
        fake.shell.drain();
        // Nothing is drained after the workers ran, so the hand-off posted by the job is still
        // waiting when the staged job is returned.
        fake.workers.run_all();
        // This is an EXPECT because googletest's fatal assertions work only in functions returning
        // void. The next line therefore has to cope with an empty list.
        EXPECT_EQ(m_jobs.size(), before + 1) << "no capture job ran";
        return m_jobs.empty() ? StagedJob{} : m_jobs.back();
    }

    // The job's successful end: the footer drawn, the pair written, the final PNG copied, the
    // saved capture handed to the main thread.
    SavedCapture finish_saved(const StagedJob& job) {
        SourceText text;
        text.url = "https://example.org/a";
        const std::vector<std::uint8_t> final_png = fakes::FakeRendererPage::draw_footer(job.png);
        // A failed write is recorded as a test failure but does not stop the function: the record
        // then keeps its default value and the result is still posted.
        auto record =
            save_record(staging(), save_folder(), job.meta, text, final_png, linux_backend::posix_file_ops());
        EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().text());
        SavedCapture saved;
        saved.png = final_png;
        saved.capture_png = job.png;
        if (record) saved.record = *record;
        saved.options = build_footer_options(job.meta, text);
        saved.folder = save_folder();
        // A refused copy does not undo the saved pair. Its error travels inside the successful
        // result, where the status text and preview_state pick it up.
        if (auto copied = copy_png_to_clipboard(app, final_png); !copied)
            saved.clipboard_error = copied.error();
        // The copy has to be taken before the lambda moves the original away. Tests compare the
        // files and replies with it afterwards.
        SavedCapture copy = saved;
        (void)fake.shell.post([this, saved = std::move(saved)]() mutable {
            capture_finished_task(app, CaptureJobResult(std::move(saved)));
        });
        // Draining here means that the phase, the status and the page's events have already
        // changed when the caller gets its copy back.
        fake.shell.drain();
        return copy;
    }

    // The failure goes through the same task as a success, with the other alternative of the job
    // result. The message is expected to appear unchanged on the page, and behind "Error: " in the
    // status.
    void finish_failed(const std::string& message) {
        (void)fake.shell.post([this, message] { capture_finished_task(app, CaptureFailure{message}); });
        fake.shell.drain();
    }

    std::optional<IpcReply> call(const std::string& command, const std::string& args = "{}") {
        return fake.shell.invoke("preview", command, IpcBody::json(args));
    }
    std::optional<IpcReply> call_raw(const std::string& command, std::vector<std::uint8_t> bytes) {
        return fake.shell.invoke("preview", command, IpcBody::raw(std::move(bytes)));
    }
    // The id is put between the quotes without escaping, so it must contain no quote or backslash.
    std::optional<IpcReply> state_of(const std::string& id) {
        return call("preview_state", fmt::format(R"({{"id":"{}"}})", id));
    }
    // The image the page's <img src="shot://localhost/preview-<id>"> gets; empty for a 404.
    std::vector<std::uint8_t> shot(const std::string& id) {
        auto response = fake.shell.request("shot", "/preview-" + id);
        if (!response || response->status != 200) return {};
        return response->body;
    }

    CapturePhase phase() { return app.state<State>().capture.copy().phase; }
    std::string status() { return fake.tray.item("status")->options.text; }
    // The whole status text, which the tooltip's last line carries beyond the menu's 80 characters.
    std::string full_status() {
        // Without a line break rfind returns npos, and npos + 1 wraps to 0, so the whole tooltip
        // is returned. With "a\nb" the break is at 1 and the result is "b".
        const std::string tooltip = fake.tray.tooltip();
        return tooltip.substr(tooltip.rfind('\n') + 1);
    }
    // The temporary returned by lock() lives to the end of this expression, so nothing stays
    // locked once the answer is returned.
    bool has_entry() { return app.state<State>().preview_entry.lock()->has_value(); }
    // Tests compare the total, so one save must add exactly one event. The payload is null: the
    // event says that something changed, and the state itself comes from preview_state.
    std::size_t preview_state_events() {
        std::size_t n = 0;
        for (const auto& e : fake.shell.emitted()) {
            if (e.label == "preview" && e.event == "preview-state") {
                EXPECT_EQ(e.payload_json, "null");
                ++n;
            }
        }
        return n;
    }

    // Next job only: the scripted capture fails before its source reading, so no preview opens.
    bool hand_off_preview = true;
    // Read when the job body runs, so a test has to set it before start_screen_capture.
    float scale = 1.0F;
    // Goes up by one with each job, so two captures in one test have different pixels and their
    // images cannot be mistaken for each other.
    std::uint32_t seed = 1;

    // The order of these members matters. m_dir is initialised from m_tmp, and since members are
    // destroyed in reverse, the fake app is gone before the temporary folder's owner is.
    testing::TempDir m_tmp;
    fs::path m_dir = m_tmp.path();
    fakes::FakeApp fake;
    AppHandle& app = fake.app;

  private:
    // Returns void so that ASSERT can be used. If staging fails, the function leaves before the
    // job is recorded, and the count check in start_screen_capture fails as well.
    void stage_job(AppHandle& job_app) {
        const RgbaImage image = fakes::FakeScreenCapture::generated_image(k_width, k_height, seed++);
        Capture capture;
        capture.png = encode_png(image).value();
        // The capture covers its whole monitor from the origin, which is why the monitor bounds on
        // the next line are the same.
        capture.bounds = Bounds{0, 0, k_width, k_height};
        capture.monitor_bounds = capture.bounds;
        capture.scale_factor = scale;
        capture.monitor_id = 7;
        capture.mode = CaptureMode::Monitor;
        const CaptureStamp stamp = new_capture_id(job_app.system());
        Client client = client_info(job_app.system(), job_app.config().product_name, "1.0.0");
        // The name equals the one saved in SetUp, and the highlight test expects to find it again
        // as capturedBy in the footer options.
        StagedJob job{build_meta(stamp, capture, "Ann Example", std::move(client)), capture.png};
        // Staging comes before the hand-off, so a preview opens only for a capture that is already
        // on disk.
        ASSERT_TRUE(stage_capture(staging(), job.meta, job.png, linux_backend::posix_file_ops()).has_value());
        if (hand_off_preview) {
            // What the source reading posts after its accessibility read: its own copies.
            (void)job_app.shell().post(
                [job_app, id = stamp.id, s = capture.scale_factor, png = job.png]() mutable {
                    // The image is moved out of the lambda's own copy, which is why the lambda is
                    // mutable. The recorded job keeps its bytes for the later comparisons.
                    open_preview_window(job_app, id, s, std::move(png));
                });
        }
        // Moving the job has to come last, because the lambda above copies its image from it.
        m_jobs.push_back(std::move(job));
    }

    std::vector<StagedJob> m_jobs;
};

using fakes::json_of;
using fakes::raw_of;
using fakes::rejection_of;

TEST_F(PreviewFlowTest, ShowsTheStagedImageWhileSavingAndTheFinalPairOnceSaved) {
    // The page's first image request may come while the window is being built.
    std::vector<std::uint8_t> image_during_build;
    bool entry_during_build = false;
    std::string id_seen;
    fake.shell.set_window_built_hook([&](const WindowOptions& options) {
        // The hook is called with the options of the window being built, so windows with other
        // labels are passed over.
        if (options.label != "preview") return;
        // In "preview.html?id=..." the text "id=" is found at 13, so the id starts at 16. The
        // length of 36 must match the id's, or the comparison with the job's id below fails.
        id_seen = options.url.substr(options.url.find("id=") + 3, 36);
        // Read inside the hook because a check after the build could not tell whether the entry
        // was stored before the window or after it.
        entry_during_build = has_entry();
        image_during_build = shot(id_seen);
    });

    const StagedJob job = start_screen_capture();
    const std::string& id = job.meta.id;
    EXPECT_FALSE(fake.shell.window("preview").has_value()) << "the hand-off is a main-thread task";
    fake.shell.drain();

    auto window = fake.shell.window("preview");
    ASSERT_TRUE(window.has_value());
    // A scale factor of 1.0 is written as "1", without a decimal part.
    EXPECT_EQ(window->options.url, fmt::format("preview.html?id={}&scale=1", id));
    EXPECT_EQ(window->options.title, std::optional<std::string>("Tavelmorn Screenshot"));
    EXPECT_EQ(window->options.inner_size, (LogicalSize{760.0, 600.0}));
    EXPECT_TRUE(window->options.center);
    EXPECT_EQ(window->options.focused, std::optional<bool>(true));
    // Everything else stays a normal window.
    EXPECT_FALSE(window->options.visible.has_value());
    EXPECT_FALSE(window->options.decorations.has_value());
    EXPECT_FALSE(window->options.resizable.has_value());
    EXPECT_EQ(fake.shell.focused_label(), std::optional<std::string>("preview"));
    EXPECT_EQ(id_seen, id);
    EXPECT_TRUE(entry_during_build);
    EXPECT_EQ(image_during_build, job.png);

    // Saving: the staged image, and nothing the highlight editor could start from.
    EXPECT_EQ(json_of(state_of(id)), R"({"state":"saving"})");
    EXPECT_EQ(shot(id), job.png);
    EXPECT_EQ(phase(), CapturePhase::Capturing);
    // The window is open, yet the answer is the same as after a close: these commands need a saved
    // capture, not just a preview.
    EXPECT_EQ(rejection_of(call("preview_original")), "the preview is closed");
    EXPECT_EQ(rejection_of(call("highlight_start", R"({"rects":[[0,0,1,1]]})")), "the preview is closed");
    EXPECT_EQ(rejection_of(call_raw("highlight_save", job.png)), "the preview is closed");
    EXPECT_EQ(preview_state_events(), 0u);

    const SavedCapture saved = finish_saved(job);
    EXPECT_EQ(status(), fmt::format("Saved {}.png, copied to the clipboard", id));
    EXPECT_EQ(phase(), CapturePhase::Preview);
    EXPECT_EQ(preview_state_events(), 1u);
    EXPECT_EQ(json_of(state_of(id)),
              fmt::format(R"({{"state":"saved","folder":"{}","clipboard":null}})", save_folder().string()));
    // The image switches to the final PNG, byte for byte the file on disk.
    const std::vector<std::uint8_t> on_disk = bytes_of(read_file(save_folder() / (id + ".png")));
    EXPECT_EQ(shot(id), on_disk);
    EXPECT_EQ(saved.png, on_disk);
    // Makes the comparisons above meaningful: the footer changes the bytes, so an image equal to
    // the file on disk cannot still be the staged one.
    EXPECT_NE(shot(id), job.png);
    // The image without the footer stays available after the save, and highlights are drawn from
    // it.
    EXPECT_EQ(raw_of(call("preview_original")), job.png);
    // The exact list also shows that the save left no temporary file in the folder.
    EXPECT_EQ(list_names(save_folder()), (std::vector<std::string>{id + ".json", id + ".png"}));
    EXPECT_TRUE(testing::check_evidence_pair(save_folder(), id));
    // The staged files are gone once the pair is in the save folder.
    EXPECT_TRUE(list_names(staging()).empty());
    EXPECT_EQ(fake.clipboard.last_png, on_disk);

    // The close button ends the preview and the flow.
    fake.shell.user_close("preview");
    fake.shell.drain();
    EXPECT_FALSE(has_entry());
    EXPECT_EQ(phase(), CapturePhase::Idle);
    EXPECT_EQ(rejection_of(state_of(id)), "the preview is closed");
    EXPECT_TRUE(shot(id).empty());
}

TEST_F(PreviewFlowTest, AFailureAfterThePreviewOpenedIsShownOnThePageUntilTheWindowCloses) {
    const StagedJob job = start_screen_capture();
    fake.shell.drain();
    ASSERT_TRUE(fake.shell.window("preview").has_value());

    finish_failed("Footer renderer did not answer");
    EXPECT_EQ(json_of(state_of(job.meta.id)),
              R"({"state":"failed","message":"Footer renderer did not answer"})");
    EXPECT_EQ(status(), "Error: Footer renderer did not answer");
    // The flow stays in the preview phase after a failure too, so that closing the window is what
    // ends it.
    EXPECT_EQ(phase(), CapturePhase::Preview);
    EXPECT_EQ(preview_state_events(), 1u);
    // The page keeps showing the staged image and offers nothing to highlight.
    EXPECT_EQ(shot(job.meta.id), job.png);
    EXPECT_EQ(rejection_of(call("preview_original")), "the preview is closed");

    fake.shell.user_close("preview");
    fake.shell.drain();
    EXPECT_EQ(phase(), CapturePhase::Idle);
    EXPECT_FALSE(has_entry());
}

TEST_F(PreviewFlowTest, AFailureBeforeAnyPreviewEndsTheCapture) {
    hand_off_preview = false;
    // The returned job is not needed, because this capture gets neither a window nor files.
    start_screen_capture();
    fake.shell.drain();
    finish_failed("Capture not staged: disk full");
    EXPECT_EQ(status(), "Error: Capture not staged: disk full");
    // With no window there is no close event to wait for, so the failure itself has to bring the
    // flow back to idle.
    EXPECT_EQ(phase(), CapturePhase::Idle);
    EXPECT_FALSE(fake.shell.window("preview").has_value());
    EXPECT_EQ(preview_state_events(), 0u);
}

TEST_F(PreviewFlowTest, ClosingThePreviewWhileSavingLetsTheSaveEndInIdle) {
    const StagedJob job = start_screen_capture();
    fake.shell.drain();
    fake.shell.user_close("preview");
    fake.shell.drain();
    EXPECT_FALSE(has_entry());
    // Closing the window drops the entry but not the phase. The flow becomes idle when the job
    // reports its end, as the checks after finish_saved show.
    EXPECT_EQ(phase(), CapturePhase::Capturing) << "the job still runs";

    finish_saved(job);
    EXPECT_EQ(status(), fmt::format("Saved {}.png, copied to the clipboard", job.meta.id));
    EXPECT_EQ(phase(), CapturePhase::Idle);
    EXPECT_FALSE(has_entry());
    // The save finished without an entry to update, so no event is sent to a page that is gone.
    EXPECT_EQ(preview_state_events(), 0u);
    EXPECT_TRUE(fs::exists(save_folder() / (job.meta.id + ".json")));
    EXPECT_TRUE(fs::exists(save_folder() / (job.meta.id + ".png")));
}

TEST_F(PreviewFlowTest, ANewCaptureFromThePreviewReplacesIt) {
    const StagedJob first = start_screen_capture();
    fake.shell.drain();
    finish_saved(first);
    ASSERT_EQ(phase(), CapturePhase::Preview);
    // The first window's handler, as the shell would deliver a late event to it.
    const WindowEventHandler first_handler = fake.shell.window("preview")->handler;
    ASSERT_TRUE(first_handler);

    const StagedJob second = start_screen_capture();
    fake.shell.drain();
    // With equal ids the checks below could not tell the old preview from the new one.
    ASSERT_NE(first.meta.id, second.meta.id);
    ASSERT_TRUE(fake.shell.window("preview").has_value());
    EXPECT_EQ(fake.shell.window("preview")->options.url,
              fmt::format("preview.html?id={}&scale=1", second.meta.id));
    EXPECT_EQ(rejection_of(state_of(first.meta.id)), "the preview is closed");
    EXPECT_EQ(json_of(state_of(second.meta.id)), R"({"state":"saving"})");
    EXPECT_TRUE(shot(first.meta.id).empty());
    EXPECT_EQ(shot(second.meta.id), second.png);
    // The phase goes from preview back to capturing, as the second job has not ended yet.
    EXPECT_EQ(phase(), CapturePhase::Capturing);

    // A destroyed event of the older window that arrives now leaves the newer entry alone.
    first_handler(WindowEvent{"preview", WindowEventKind::Destroyed});
    EXPECT_EQ(json_of(state_of(second.meta.id)), R"({"state":"saving"})");
    EXPECT_EQ(phase(), CapturePhase::Capturing);

    finish_saved(second);
    EXPECT_EQ(phase(), CapturePhase::Preview);
    // Repeated after the save because in the preview phase a destroyed event normally ends the
    // flow. An old window's event taken for the new one's would show here as idle.
    first_handler(WindowEvent{"preview", WindowEventKind::Destroyed});
    EXPECT_EQ(phase(), CapturePhase::Preview);
    EXPECT_TRUE(has_entry());
}

TEST_F(PreviewFlowTest, OnlyTheDestroyedEventEndsThePreview) {
    const StagedJob job = start_screen_capture();
    fake.shell.drain();
    finish_saved(job);
    // The handler is called directly, which allows single events that a real close would deliver
    // together.
    const WindowEventHandler handler = fake.shell.window("preview")->handler;
    for (WindowEventKind kind : {WindowEventKind::CloseRequested, WindowEventKind::Focused,
                                 WindowEventKind::Unfocused, WindowEventKind::Moved, WindowEventKind::Resized,
                                 WindowEventKind::ScaleFactorChanged, WindowEventKind::ThemeChanged}) {
        handler(WindowEvent{"preview", kind});
        // The number of the event kind is printed because the loop would otherwise not show which
        // turn failed.
        EXPECT_TRUE(has_entry()) << static_cast<int>(kind);
        EXPECT_EQ(phase(), CapturePhase::Preview) << static_cast<int>(kind);
    }
}

TEST_F(PreviewFlowTest, AWindowThatCannotBeBuiltLeavesNoEntryAndTheCaptureGoesOn) {
    fake.shell.fail("build", "preview", "no display");
    const StagedJob job = start_screen_capture();
    fake.shell.drain();
    // An entry left behind would make the end of the job look like an open preview, and the flow
    // would wait in that phase for a window that does not exist.
    EXPECT_FALSE(has_entry());
    EXPECT_EQ(status(), "Error: preview: no display");
    EXPECT_EQ(phase(), CapturePhase::Capturing);

    finish_saved(job);
    // Ends as if the user had closed the preview while saving: idle, with the success text in
    // place of the window error.
    EXPECT_EQ(phase(), CapturePhase::Idle);
    EXPECT_EQ(status(), fmt::format("Saved {}.png, copied to the clipboard", job.meta.id));
}

TEST_F(PreviewFlowTest, AClipboardThatRefusesTheImageIsReportedBesideTheSavedPair) {
    fake.clipboard.fail = "clipboard owner vanished";
    const StagedJob job = start_screen_capture();
    fake.shell.drain();
    finish_saved(job);
    // With an id of 36 characters this text has 90, more than the menu's 80, so it is read from
    // the tooltip. The usual success text has 71 and fits.
    EXPECT_EQ(full_status(),
              fmt::format("Error: clipboard: clipboard owner vanished. Saved {}.png", job.meta.id));
    // The page gets the bare clipboard error, without the prefix that the status text adds.
    EXPECT_EQ(json_of(state_of(job.meta.id)),
              fmt::format(R"({{"state":"saved","folder":"{}","clipboard":"clipboard owner vanished"}})",
                          save_folder().string()));
    EXPECT_EQ(phase(), CapturePhase::Preview);
}

TEST_F(PreviewFlowTest, TheScaleGoesIntoThePageAddressInItsShortestForm) {
    scale = 1.5F;
    const StagedJob job = start_screen_capture();
    fake.shell.drain();
    ASSERT_TRUE(fake.shell.window("preview").has_value());
    EXPECT_EQ(fake.shell.window("preview")->options.url,
              fmt::format("preview.html?id={}&scale=1.5", job.meta.id));
}

TEST_F(PreviewFlowTest, OpeningThePreviewClosesTheCountdownWindow) {
    WindowOptions countdown;
    countdown.label = "countdown-3";
    countdown.url = "countdown.html";
    // Built directly through the shell, so no countdown has to run first. The preview has to find
    // and close the window by what the shell knows of it.
    ASSERT_TRUE(fake.shell.build_window(countdown).has_value());
    start_screen_capture();
    fake.shell.drain();
    EXPECT_FALSE(fake.shell.has_window("countdown-3"));
    EXPECT_TRUE(fake.shell.has_window("preview"));
}

// --- The highlight editor's commands on a saved capture ---

class HighlightFlowTest : public PreviewFlowTest {
  public:
    void SetUp() override {
        // The base class has to run first, as it starts the app and scripts the job that the next
        // line triggers.
        PreviewFlowTest::SetUp();
        job = start_screen_capture();
        fake.shell.drain();
        saved = finish_saved(job);
        ASSERT_EQ(phase(), CapturePhase::Preview);
        id = job.meta.id;
    }

    // The image is 40 by 36, taller than the capture. Rectangles are checked against the capture's
    // 30 rows, not against this image. Different seeds give different files.
    std::vector<std::uint8_t> highlight_png(std::uint32_t seed_value) {
        return encode_png(fakes::FakeScreenCapture::generated_image(k_width, k_height + 6, seed_value))
            .value();
    }

    // highlight_start's reply, parsed; the test fails when it is no JSON.
    nlohmann::json start(const std::string& rects) {
        // The rectangles are inserted as JSON text: "[[1,2,3,4]]" becomes {"rects":[[1,2,3,4]]}.
        const std::string reply = json_of(call("highlight_start", fmt::format(R"({{"rects":{}}})", rects)));
        EXPECT_TRUE(nlohmann::json::accept(reply)) << reply;
        // Parsing invalid text would throw, so a bad reply gives a null value after the recorded
        // failure.
        return nlohmann::json::accept(reply) ? nlohmann::json::parse(reply) : nlohmann::json();
    }

    nlohmann::json file_json(const std::string& name) {
        return nlohmann::json::parse(read_file(save_folder() / name));
    }

    StagedJob job;
    SavedCapture saved;
    std::string id;
};

TEST_F(HighlightFlowTest, StartAnswersTheCapturesFooterWithTheHighlightTime) {
    // The reply is kept as text because the parsed object sorts its keys and would hide a change
    // in their order.
    const std::string reply = json_of(call("highlight_start", R"({"rects":[[1,2,3,4]]})"));
    const nlohmann::json options = nlohmann::json::parse(reply);
    // Every member but the highlight time is the capture's own, in the footer's key order.
    FooterOptions expected = saved.options;
    // The time cannot be known in advance, so it is taken from the reply. The comparison then
    // covers the other members and the order of them all.
    expected.highlighted_at = options.at("highlightedAt").get<std::string>();
    EXPECT_EQ(reply, footer_options_to_json(expected));
    EXPECT_EQ(options.at("capturedBy"), "Ann Example");
    EXPECT_EQ(options.at("url"), "https://example.org/a");
    const std::string at = expected.highlighted_at;
    // Ten characters of date, a T, twelve of time with milliseconds and a Z make 24. The check is
    // fatal because the next lines index into the string.
    ASSERT_EQ(at.size(), 24u) << at;
    EXPECT_EQ(at[10], 'T');
    EXPECT_EQ(at.back(), 'Z');
    // Comparing the texts compares the times as long as both use the same fixed-width form.
    EXPECT_GE(at, saved.record.captured_at_utc);
}

TEST_F(HighlightFlowTest, StartRefusesRectanglesTheCaptureCannotHold) {
    // Formatted twice: the doubled braces survive the first pass as {}, giving "rectangle
    // {},{},{},{} is outside the 40x30 capture". Each case then fills in its numbers, through
    // fmt::runtime since the pattern is not a compile-time constant.
    const std::string outside =
        fmt::format("rectangle {{}},{{}},{{}},{{}} is outside the {}x{} capture", k_width, k_height);
    struct Case {
        std::string rects;
        std::string rejection;
    };
    // An empty width counts as outside. In the two-rectangle case the first fits and the second
    // ends at row 31 of 30, so one bad rectangle refuses the whole call and is the one named.
    // Negative and fractional numbers already fail while the arguments are read.
    const std::vector<Case> cases = {
        {"[]", "no rectangle"},
        {"[[0,0,0,10]]", fmt::format(fmt::runtime(outside), 0, 0, 0, 10)},
        {fmt::format("[[0,0,{},1]]", k_width + 1), fmt::format(fmt::runtime(outside), 0, 0, k_width + 1, 1)},
        {fmt::format("[[1,1,2,2],[0,{},1,1]]", k_height),
         fmt::format(fmt::runtime(outside), 0, k_height, 1, 1)},
        {"[[0,0,-1,10]]",
         "invalid args `rects` for command `highlight_start`: invalid value: integer `-1`, expected u32"},
        {"[[0,0,1.5,10]]",
         "invalid args `rects` for command `highlight_start`: invalid type: floating point `1.5`, expected "
         "u32"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rejection_of(call("highlight_start", fmt::format(R"({{"rects":{}}})", c.rects))),
                  c.rejection)
            << c.rects;
    }
    // None of them started a highlight.
    EXPECT_EQ(rejection_of(call_raw("highlight_save", highlight_png(3))), "no highlight started");
}

TEST_F(HighlightFlowTest, SaveWritesPairsChainedToTheCaptureRecordUnderTheNextFreeName) {
    EXPECT_EQ(rejection_of(call_raw("highlight_save", highlight_png(3))), "no highlight started");
    // No highlight has been started here either, so this answer shows that the body is checked
    // before the start is.
    EXPECT_EQ(rejection_of(call("highlight_save", R"({"png":[1,2]})")), "no PNG in the request");

    const nlohmann::json first_start = start("[[1,2,3,4]]");
    const std::vector<std::uint8_t> first_png = highlight_png(3);
    EXPECT_EQ(
        json_of(call_raw("highlight_save", first_png)),
        fmt::format(R"({{"png":"{0}.highlight.png","json":"{0}.highlight.json","clipboard":null}})", id));
    // A successful save uses up its start, so sending the same image again writes no second pair.
    EXPECT_EQ(rejection_of(call_raw("highlight_save", first_png)), "no highlight started");

    // Two starts before one save: the second one's rectangles and time are written.
    start("[[9,9,9,9]]");
    // The first rectangle covers the capture exactly, the largest that is accepted.
    const nlohmann::json second_start = start("[[0,0,40,30],[5,6,7,8]]");
    const std::vector<std::uint8_t> second_png = highlight_png(4);
    EXPECT_EQ(
        json_of(call_raw("highlight_save", second_png)),
        fmt::format(R"({{"png":"{0}.highlight-2.png","json":"{0}.highlight-2.json","clipboard":null}})", id));

    // In the sorted list "highlight-2" comes before "highlight.", because a hyphen sorts before a
    // dot.
    EXPECT_EQ(
        list_names(save_folder()),
        (std::vector<std::string>{id + ".highlight-2.json", id + ".highlight-2.png", id + ".highlight.json",
                                  id + ".highlight.png", id + ".json", id + ".png"}));
    const nlohmann::json parent = file_json(id + ".json");
    // The members are references to locals of this test, which outlive the loop, so no image or
    // JSON is copied.
    struct Written {
        std::string base;
        const nlohmann::json& start;
        const std::vector<std::uint8_t>& png;
        std::string rects;  // the hash text's form
    };
    for (const Written& w : {Written{id + ".highlight", first_start, first_png, "1,2,3,4"},
                             Written{id + ".highlight-2", second_start, second_png, "0,0,40,30;5,6,7,8"}}) {
        const nlohmann::json record = file_json(w.base + ".json");
        EXPECT_EQ(bytes_of(read_file(save_folder() / (w.base + ".png"))), w.png) << w.base;
        EXPECT_EQ(record.at("id"), id);
        EXPECT_EQ(record.at("parent_record_sha256"), parent.at("record_sha256")) << w.base;
        EXPECT_EQ(record.at("highlighted_at_utc"), w.start.at("highlightedAt")) << w.base;
        EXPECT_EQ(record.at("highlight_png_file"), w.base + ".png");
        EXPECT_EQ(record.at("highlight_png_sha256"), sha256_hex(w.png)) << w.base;
        std::string rects;
        // Rebuilds the rectangles in the form that is hashed: commas within one, semicolons
        // between them, in the order they were sent. Two of them give "0,0,40,30;5,6,7,8".
        for (const auto& r : record.at("rects")) {
            if (!rects.empty()) rects += ';';
            rects +=
                fmt::format("{},{},{},{}", r.at("x").get<std::uint32_t>(), r.at("y").get<std::uint32_t>(),
                            r.at("w").get<std::uint32_t>(), r.at("h").get<std::uint32_t>());
        }
        EXPECT_EQ(rects, w.rects) << w.base;
        // The record hash recomputed from the files alone.
        const std::string hash_text =
            fmt::format("{}\n{}\n{}\n{}\n{}", id, record.at("highlighted_at_utc").get<std::string>(),
                        parent.at("record_sha256").get<std::string>(), rects, sha256_hex(w.png));
        EXPECT_EQ(record.at("record_sha256"), sha256_hex(hash_text)) << w.base;
        EXPECT_TRUE(testing::check_highlight_pair(save_folder(), w.base + ".json"));
    }
    // The evidence pair itself is untouched, and the clipboard holds the last highlight.
    EXPECT_EQ(bytes_of(read_file(save_folder() / (id + ".png"))), saved.png);
    EXPECT_EQ(fake.clipboard.last_png, second_png);
}

TEST_F(HighlightFlowTest, AFailedWriteUsesUpTheStartAndARetryWorksOnceTheFolderIsBack) {
    start("[[1,1,5,5]]");
    const fs::path away = m_dir / "away";
    // Moving the folder away makes the write fail and keeps the capture's pair intact for the
    // retry.
    fs::rename(save_folder(), away);
    const std::string rejection = rejection_of(call_raw("highlight_save", highlight_png(5)));
    // Only the prefix is compared, as the rest depends on the underlying error.
    EXPECT_TRUE(rejection.starts_with("Files not written: ")) << rejection;
    // The failed save has used up the start as well, so a retry needs a new highlight_start.
    EXPECT_EQ(rejection_of(call_raw("highlight_save", highlight_png(5))), "no highlight started");

    fs::rename(away, save_folder());
    start("[[1,1,5,5]]");
    EXPECT_EQ(
        json_of(call_raw("highlight_save", highlight_png(5))),
        fmt::format(R"({{"png":"{0}.highlight.png","json":"{0}.highlight.json","clipboard":null}})", id));
    // The failed attempt left nothing behind under any name.
    EXPECT_EQ(
        list_names(save_folder()),
        (std::vector<std::string>{id + ".highlight.json", id + ".highlight.png", id + ".json", id + ".png"}));
}

TEST_F(HighlightFlowTest, AClipboardFailureIsReportedInTheReplyNotAsARejection) {
    fake.clipboard.fail = "no clipboard owner";
    start("[[1,1,5,5]]");
    EXPECT_EQ(
        json_of(call_raw("highlight_save", highlight_png(6))),
        fmt::format(
            R"({{"png":"{0}.highlight.png","json":"{0}.highlight.json","clipboard":"no clipboard owner"}})",
            id));
    EXPECT_TRUE(fs::exists(save_folder() / (id + ".highlight.json")));

    // Bytes that are no PNG are written as sent; only the clipboard copy reports the decoder.
    fake.clipboard.fail.reset();
    // Taken as a baseline because the check below is about the calls from here on.
    const int writes = fake.clipboard.writes;
    start("[[1,1,5,5]]");
    const nlohmann::json reply = nlohmann::json::parse(json_of(call_raw("highlight_save", {1, 2, 3})));
    // The failed copy before did not give its name back: that pair was written, so this one
    // becomes number 2.
    EXPECT_EQ(reply.at("png"), id + ".highlight-2.png");
    // The decoder's wording is left open. A null here would mean that the copy had succeeded.
    EXPECT_TRUE(reply.at("clipboard").is_string()) << reply.dump();
    EXPECT_EQ(fake.clipboard.writes, writes) << "nothing reached the clipboard";
}

TEST_F(HighlightFlowTest, TheHighlightCommandsEndWithThePreview) {
    // A start is pending when the window closes, so the refusals below come from the closed
    // preview and not from a missing start.
    start("[[1,1,5,5]]");
    fake.shell.user_close("preview");
    fake.shell.drain();
    EXPECT_EQ(rejection_of(call_raw("highlight_save", highlight_png(7))), "the preview is closed");
    EXPECT_EQ(rejection_of(call("highlight_start", R"({"rects":[[1,1,5,5]]})")), "the preview is closed");
    EXPECT_EQ(rejection_of(call("preview_original")), "the preview is closed");
    EXPECT_FALSE(fs::exists(save_folder() / (id + ".highlight.png")));
}

}  // namespace
}  // namespace tavelmorn
