// The preview at the end of the real capture job: a shortcut starts the capture, the job stages
// it, reads the source, opens the preview, has the footer drawn by the fake renderer page and
// writes the pair; the test then plays the preview page (state, images, highlight editor) and the
// window's close button, and checks the files on disk.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/shortcuts.h"
#include "app/state.h"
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

namespace fs = std::filesystem;
using fakes::FakeRendererPage;
using fakes::FakeScreenCapture;
using fakes::json_of;
using fakes::raw_of;
using fakes::rejection_of;
using fakes::RendererAnswer;
using testing::list_names;
using testing::read_bytes;
using testing::read_file;

// Each test taps the capture shortcut on a fake app, lets the queued job and the main-thread tasks
// run, and reads the capture id out of the preview window's address. That id then keys everything
// checked afterwards: the page's state reply, the served image, the status text and the file
// names. Two tests change the renderer page's next answer before the tap, because the job asks for
// the footer in the same run that opens the preview. The one that holds the answer runs the
// workers on a second thread and plays the main thread itself.
constexpr Bounds k_monitor{0, 0, 48, 32};

class PreviewMainRoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_dir / "config");
        fs::create_directories(m_save);
        fake.shell.set_config_dir(m_dir / "config");
        fake.shell.set_data_dir(m_dir / "data");
        Settings settings;
        settings.save_folder = m_save;
        settings.captured_by = "Desk 4";
        // The settings are on disk before the app starts. "Desk 4" comes back later as capturedBy
        // in the reply to highlight_start. A failed ASSERT here makes the framework skip the test
        // body.
        ASSERT_TRUE(save_settings(m_dir / "config", settings, linux_backend::posix_file_ops()).has_value());

        fake.start(fakes::FakeApp::no_updater());
        settle();
        // Monitor 7 is registered with the screen fake and again with the shell, with equal bounds
        // and scale, and the cursor at 5,5 lies inside its 48x32 pixels in both. The 1.25 turns up
        // again in the preview's address.
        auto& monitor = fake.screen.add_monitor(7, k_monitor, 1.25F);
        monitor.image = FakeScreenCapture::generated_image(k_monitor.width, k_monitor.height, 9);
        fake.shell.set_monitors({ShellMonitor{7, k_monitor, 1.25}});
        fake.shell.set_cursor(PhysicalPosition{5, 5});
        fake.screen.cursor = ScreenPoint{5, 5};
    }

    void settle() { fake.settle(); }
    // Draining runs main-thread tasks but not the worker's job, so a caller must still settle or
    // run the workers itself.
    void press_screen() {
        fake.shortcuts.tap(Shortcut{Modifier::Alt | Modifier::Shift, KeyCode::Digit3});
        fake.shell.drain();
    }

    std::optional<IpcReply> call(const std::string& command, const std::string& args = "{}") {
        return fake.shell.invoke("preview", command, IpcBody::json(args));
    }
    std::optional<IpcReply> state_of(const std::string& id) {
        return call("preview_state", fmt::format(R"({{"id":"{}"}})", id));
    }
    std::vector<std::uint8_t> shot(const std::string& id) {
        auto response = fake.shell.request("shot", "/preview-" + id);
        if (!response || response->status != 200) return {};
        return response->body;
    }
    // The capture id the preview page was opened with.
    std::string preview_id() {
        // In "preview.html?id=<id>&scale=1.25" the "id=" is found at 13, so 36 characters are
        // taken from 16 and the copy ends before the "&". Without a window or an id the result is
        // empty, which the size checks of the tests catch.
        auto window = fake.shell.window("preview");
        if (!window) return {};
        const auto at = window->options.url.find("id=");
        return at == std::string::npos ? std::string() : window->options.url.substr(at + 3, 36);
    }
    fs::path staging() const { return m_dir / "data" / "staging"; }
    CapturePhase phase() { return app.state<State>().capture.copy().phase; }
    std::string status() { return fake.tray.item("status")->options.text; }

    // Declaration order matters: the paths need m_tmp first, while app, m_page and the shared
    // fakes are taken from fake. Destruction runs backwards, so the folder object outlives the app
    // that writes into it.
    testing::TempDir m_tmp;
    fs::path m_dir = m_tmp.path();
    fs::path m_save = m_dir / "save";
    fakes::FakeApp fake;
    AppHandle& app = fake.app;
    FakeRendererPage m_page{fake.shell};
    std::shared_ptr<fakes::FakeAccessibility> m_a11y = fake.accessibility;
    std::shared_ptr<fakes::FakeOcrBackend> m_ocr = fake.ocr;
};

TEST_F(PreviewMainRoadTest, FromTheShortcutThroughThePreviewToTwoHighlightPairs) {
    press_screen();
    settle();
    const std::string id = preview_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(fake.shell.window("preview")->options.url, fmt::format("preview.html?id={}&scale=1.25", id));
    EXPECT_EQ(phase(), CapturePhase::Preview);
    EXPECT_EQ(status(), fmt::format("Saved {}.png, copied to the clipboard", id));
    EXPECT_EQ(json_of(state_of(id)),
              fmt::format(R"({{"state":"saved","folder":"{}","clipboard":null}})", m_save.string()));
    ASSERT_TRUE(testing::check_evidence_pair(m_save, id));
    EXPECT_EQ(shot(id), read_bytes(m_save / (id + ".png")));
    const std::vector<std::uint8_t> original = raw_of(call("preview_original"));
    // Drawing the footer again on the original gives the saved bytes, which shows that
    // preview_original returns the picture as it was before the footer.
    EXPECT_EQ(FakeRendererPage::draw_footer(original), read_bytes(m_save / (id + ".png")));

    // The editor draws on the original and sends back its own PNG with the footer.
    for (const char* base : {".highlight", ".highlight-2"}) {
        // Every save uses up one start, so each pass starts anew. The second pass finds the
        // ".highlight" name taken and gets ".highlight-2".
        const std::string options = json_of(call("highlight_start", R"({"rects":[[2,3,10,8]]})"));
        ASSERT_TRUE(options.starts_with(R"({"capturedBy":"Desk 4",)")) << options;
        const std::vector<std::uint8_t> edited = FakeRendererPage::draw_footer(original);
        auto reply = fake.shell.invoke("preview", "highlight_save", IpcBody::raw(edited));
        EXPECT_EQ(json_of(reply),
                  fmt::format(R"({{"png":"{0}{1}.png","json":"{0}{1}.json","clipboard":null}})", id, base));
        EXPECT_TRUE(testing::check_highlight_pair(m_save, id + base + ".json"));
        EXPECT_EQ(read_bytes(m_save / (id + base + ".png")), edited);
    }
    EXPECT_EQ(rejection_of(fake.shell.invoke("preview", "highlight_save", IpcBody::raw(original))),
              "no highlight started");

    fake.shell.user_close("preview");
    settle();
    EXPECT_EQ(phase(), CapturePhase::Idle);
    EXPECT_EQ(rejection_of(state_of(id)), "the preview is closed");
}

TEST_F(PreviewMainRoadTest, ThePreviewClosedWhileTheFooterIsDrawnLetsTheCaptureEndInIdle) {
    m_page.then(RendererAnswer::Hold);
    press_screen();
    // The job blocks while the page holds its answer, so it needs its own thread; run on this one,
    // the test could never release it.
    std::thread job([this] { fake.workers.run_all(); });
    const auto label = m_page.wait_for_held();
    ASSERT_TRUE(label.has_value());

    // The preview task is queued by the time the footer request is held, so this drain opens the
    // window while the job is still waiting.
    fake.shell.drain();
    const std::string id = preview_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(json_of(state_of(id)), R"({"state":"saving"})");
    EXPECT_EQ(shot(id), read_bytes(staging() / (id + ".stage.png")));
    fake.shell.user_close("preview");
    fake.shell.drain();
    EXPECT_EQ(phase(), CapturePhase::Capturing);

    // The order counts: the answer frees the job, join waits until it has posted its end, and
    // settle runs that task. Settling before the join could leave the phase at Capturing.
    m_page.answer_held(*label);
    job.join();
    settle();
    EXPECT_EQ(phase(), CapturePhase::Idle);
    EXPECT_EQ(status(), fmt::format("Saved {}.png, copied to the clipboard", id));
    EXPECT_TRUE(testing::check_evidence_pair(m_save, id));
    EXPECT_FALSE(app.state<State>().preview_entry.lock()->has_value());
}

TEST_F(PreviewMainRoadTest, AFooterThatIsNotDrawnIsShownOnThePreviewAndTheStagePairStays) {
    m_page.then(RendererAnswer::Fail);
    press_screen();
    settle();
    const std::string id = preview_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(json_of(state_of(id)), R"({"state":"failed","message":"Footer not drawn: canvas lost"})");
    EXPECT_EQ(status(), "Error: Footer not drawn: canvas lost");
    EXPECT_EQ(phase(), CapturePhase::Preview);
    // Nothing reaches the save folder without a footer, but the staged record and image remain.
    EXPECT_TRUE(list_names(m_save).empty());
    EXPECT_EQ(list_names(staging()), (std::vector<std::string>{id + ".stage.json", id + ".stage.png"}));

    fake.shell.user_close("preview");
    settle();
    EXPECT_EQ(phase(), CapturePhase::Idle);
}

TEST_F(PreviewMainRoadTest, ACaptureFromThePreviewReplacesItsEntry) {
    press_screen();
    settle();
    const std::string first = preview_id();
    ASSERT_EQ(phase(), CapturePhase::Preview);

    press_screen();
    settle();
    const std::string second = preview_id();
    ASSERT_EQ(second.size(), 36u);
    EXPECT_NE(first, second);
    EXPECT_EQ(phase(), CapturePhase::Preview);
    EXPECT_EQ(rejection_of(state_of(first)), "the preview is closed");
    EXPECT_TRUE(shot(first).empty());
    // The first 17 characters end just after the comma behind "saved", so the folder and clipboard
    // members are left out of the comparison.
    EXPECT_EQ(json_of(state_of(second)).substr(0, 17), R"({"state":"saved",)");
    // Replacing the entry only takes the first capture from the page; its files stay complete on
    // disk.
    EXPECT_TRUE(testing::check_evidence_pair(m_save, first));
    EXPECT_TRUE(testing::check_evidence_pair(m_save, second));
}

}  // namespace
}  // namespace tavelmorn
