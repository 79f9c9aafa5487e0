// The tray's actions, the status line and the settings window on the fake desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state.h"
#include "app/status.h"
#include "app/tray.h"
#include "fakes/fake_app.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using fakes::FakeApp;

// Clicks tray entries and sets status texts on the fake desktop, then checks the menu, the
// tooltip, the settings file, the events and the windows. Nothing is started by the fixture: a
// test may write its settings first and then start the program, and one test leaves it unstarted
// to see what happens without a tray. Clicks act at once, so unlike shortcut presses they need no
// drain before the result is checked. Most failures show up as text in the status entry.
class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override { desktop.shell.set_config_dir(config_dir.path()); }

    testing::TempDir config_dir;
    FakeApp desktop;
};

// The limit counts characters and not bytes. 80 letters fit as they are, and the 81st is replaced
// by an ellipsis, while the tooltip keeps all 81.
TEST_F(TrayTest, SetStatusCutsTheMenuTextAt80ScalarsAndKeepsTheTooltipWhole) {
    desktop.start();
    const std::string eighty(80, 'a');
    set_status(desktop.app, eighty);
    EXPECT_EQ(desktop.tray.item("status")->options.text, eighty);
    set_status(desktop.app, eighty + "b");
    EXPECT_EQ(desktop.tray.item("status")->options.text, eighty + "\u2026");
    EXPECT_EQ(desktop.tray.tooltip(), "Tavelmorn Screenshot\n" + eighty + "b");

    // A character outside the Basic Multilingual Plane counts as one.
    std::string wide;
    for (int i = 0; i < 81; ++i) wide += "\U0001F600";
    set_status(desktop.app, wide);
    // Each of these characters takes 4 bytes in UTF-8, so the 80 that are kept make 320 bytes.
    EXPECT_EQ(desktop.tray.item("status")->options.text, wide.substr(0, 80 * 4) + "\u2026");

    // A byte that starts no valid sequence counts alone; the cut never splits a valid character.
    set_status(desktop.app, std::string(79, 'a') + "\xFF\u00e9");
    // The 79 letters and the lone byte make 80, so the two-byte letter after them is dropped
    // whole. In the next case that letter is the 80th character and the lone byte is dropped.
    EXPECT_EQ(desktop.tray.item("status")->options.text, std::string(79, 'a') + "\xFF\u2026");
    set_status(desktop.app, std::string(79, 'a') + "\u00e9\xFF");
    EXPECT_EQ(desktop.tray.item("status")->options.text, std::string(79, 'a') + "\u00e9\u2026");

    set_status(desktop.app, "");
    EXPECT_EQ(desktop.tray.item("status")->options.text, "");
    // An empty status leaves no line break behind the program name.
    EXPECT_EQ(desktop.tray.tooltip(), "Tavelmorn Screenshot");
}

// Registers the state without a tray, as in the early part of a start. The call must neither
// create a tray nor add an item.
TEST_F(TrayTest, SetStatusBeforeTheTrayIsRegisteredDoesNothing) {
    manage_state(desktop.app);
    set_status(desktop.app, "early");
    EXPECT_EQ(desktop.app.try_state<Tray>(), nullptr);
    EXPECT_TRUE(desktop.tray.created_items.empty());
}

// Both updates fail and the call still returns normally. The old texts remain, so a tray that
// stops responding does not stop the caller.
TEST_F(TrayTest, SetStatusIgnoresFailuresOfTheTray) {
    desktop.start();
    desktop.tray.item("status")->fail_updates = "gone";
    desktop.tray.icon->fail_tooltip = "gone";
    set_status(desktop.app, "Saved x.png");
    EXPECT_EQ(desktop.tray.item("status")->options.text, "Ready");
    EXPECT_EQ(desktop.tray.tooltip(), "Tavelmorn Screenshot\nReady");
}

TEST_F(TrayTest, DelayClickSavesTheSettingsAndTellsTheSettingsPage) {
    desktop.start();
    desktop.tray.click("settings");
    // The page has to subscribe first, or the event would be recorded as not delivered.
    ASSERT_TRUE(
        desktop.shell.invoke("settings", "plugin:event|listen", IpcBody::json(R"({"event":"delay"})")));
    desktop.tray.click("delay");
    std::string file = testing::read_file(config_dir / "settings.json");
    EXPECT_NE(file.find("\"delay\": true"), std::string::npos) << file;
    auto emitted = desktop.shell.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], (fakes::EmittedEvent{"settings", "delay", "true", true}));

    desktop.tray.click("delay");
    EXPECT_NE(testing::read_file(config_dir / "settings.json").find("\"delay\": false"), std::string::npos);
    EXPECT_EQ(desktop.shell.emitted().back().payload_json, "false");
}

// The event is sent all the same and merely reaches nobody; the write to the file does not depend
// on an open window.
TEST_F(TrayTest, DelayClickWithTheSettingsWindowClosedOnlyWritesTheFile) {
    desktop.start();
    desktop.tray.click("delay");
    auto emitted = desktop.shell.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_FALSE(emitted[0].delivered);
    EXPECT_NE(testing::read_file(config_dir / "settings.json").find("\"delay\": true"), std::string::npos);
}

TEST_F(TrayTest, DelayClickThatCannotSaveShowsTheErrorAndKeepsTheMark) {
    desktop.start();
    // A plain file stands where a parent folder would be needed, so the config folder cannot be
    // created and the save fails.
    testing::write_file(config_dir / "blocker", "");
    desktop.shell.set_config_dir(config_dir / "blocker" / "config");
    desktop.tray.click("delay");
    std::string status = desktop.tray.item("status")->options.text;
    EXPECT_TRUE(status.starts_with("Error: settings not saved: ")) << status;
    // The click has already moved the mark, and a failed save does not move it back. No event goes
    // out either, so the page is not told of a value that was never stored.
    EXPECT_TRUE(desktop.tray.item("delay")->options.checked);
    EXPECT_TRUE(desktop.shell.emitted().empty());

    // Here the lookup of the folder fails instead of the write, and its text follows the same
    // prefix.
    desktop.shell.set_config_dir(std::unexpected(ShellError{"no config folder"}));
    desktop.tray.click("delay");
    EXPECT_EQ(desktop.tray.item("status")->options.text, "Error: settings not saved: no config folder");
}

TEST_F(TrayTest, SettingsWindowIsBuiltOnceThenShownAndFocused) {
    desktop.start();
    desktop.tray.click("settings");
    auto window = desktop.shell.window("settings");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.url, "settings.html");
    EXPECT_EQ(window->options.title, "Tavelmorn Screenshot settings");
    EXPECT_EQ(window->options.inner_size, (LogicalSize{560, 640}));
    EXPECT_TRUE(window->options.center);
    EXPECT_EQ(window->options.focused, true);
    // An unset option means that no choice was passed on for it, which is different from false.
    EXPECT_EQ(window->options.decorations, std::nullopt);
    EXPECT_EQ(window->options.resizable, std::nullopt);
    EXPECT_EQ(window->options.initialization_script,
              "window.screenshotUpdatesEnabled = true;\nwindow.screenshotDesktop = \"linux\";");
    // Hides the window without closing it, so the second click must find it and show it again. The
    // cleared log then proves that no second window was built.
    desktop.shell.hide("settings");
    desktop.shell.clear_log();
    desktop.tray.click("settings");
    EXPECT_EQ(desktop.shell.window_labels(), std::vector<std::string>{"settings"});
    EXPECT_EQ(desktop.shell.log(), (std::vector<std::string>{"show settings", "set_focus settings"}));
    EXPECT_TRUE(desktop.shell.window("settings")->visible);
}

TEST_F(TrayTest, SettingsWindowWithoutUpdatesGetsFalse) {
    desktop.start(FakeApp::no_updater());
    desktop.tray.click("settings");
    EXPECT_EQ(desktop.shell.window("settings")->options.initialization_script,
              "window.screenshotUpdatesEnabled = false;\nwindow.screenshotDesktop = \"linux\";");
    // The click on a disabled entry is not delivered, and the fake reports that with false.
    EXPECT_FALSE(desktop.tray.click("update"));  // disabled
}

TEST_F(TrayTest, SettingsWindowThatCannotBeBuiltIsReported) {
    desktop.start();
    desktop.shell.fail("build", "settings", "no display");
    desktop.tray.click("settings");
    EXPECT_EQ(desktop.tray.item("status")->options.text, "Error: settings window: no display");
}

// The delay keeps the capture in the countdown, so the phase can be checked before any picture is
// taken.
TEST_F(TrayTest, CaptureItemsStartCaptures) {
    std::filesystem::create_directories(config_dir / "save");
    testing::write_file(config_dir / "settings.json",
                        R"({"save_folder": ")" + (config_dir / "save").string() + R"(", "delay": true})");
    desktop.start();
    desktop.tray.click("window");
    // Takes a copy, so that no lock is held during the later clicks and both fields come from the
    // same moment.
    auto capture = desktop.app.state<State>().capture.copy();
    EXPECT_EQ(capture.phase, CapturePhase::Countdown);
    EXPECT_EQ(capture.mode, CaptureMode::Window);
    // Escape is in step with the countdown.
    EXPECT_TRUE(desktop.shortcuts.is_registered(Shortcut{Modifier::None, KeyCode::Escape}));
    // The second click asks for another mode, yet it only cancels: no screen capture takes the
    // place of the window capture.
    desktop.tray.click("screen");  // a second request cancels
    EXPECT_EQ(desktop.app.state<State>().capture.lock()->phase, CapturePhase::Idle);
    EXPECT_FALSE(desktop.shortcuts.is_registered(Shortcut{Modifier::None, KeyCode::Escape}));
}

}  // namespace
}  // namespace tavelmorn
