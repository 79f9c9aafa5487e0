// Start-up of the whole program on the fake desktop: registrations, tray, shortcuts, status line,
// background threads and the run-event rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shortcuts.h"
#include "app/state.h"
#include "app/tray.h"
#include "fakes/fake_app.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using fakes::FakeApp;
using ::testing::ElementsAre;

// Starts the whole program on the fake desktop and checks what it leaves behind: registered
// values, tray entries, shortcuts, threads and the exit code. The fake workers hold the background
// threads until they are told to run, so a test can look at the state between start and recovery.
// Refusals, stored settings and a missing updater must be set up before the start or passed to it.
// The death tests at the end use a fake that was never started and check that misuse ends the
// process.
Shortcut alt_shift(KeyCode key) {
    return Shortcut{Modifier::Alt | Modifier::Shift, key};
}

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override { desktop.shell.set_config_dir(config_dir.path()); }

    testing::TempDir config_dir;
    FakeApp desktop;
};

// The order of registration is part of the check, with the tray last. The loop steps are compared
// separately, because the log goes on with whatever the start does afterwards.
TEST_F(StartupTest, RegistersInOrderThenBuildsAndRuns) {
    EXPECT_EQ(desktop.start(), -1);
    EXPECT_THAT(
        desktop.app.registrations(),
        ElementsAre("clipboard", "global-shortcut", "updater", "managed State", "managed CaptureShared",
                    "managed CaptureHost", "managed CaptureConfig", "managed Tray"));
    auto log = desktop.shell.log();
    std::vector<std::string> loop_steps(log.begin(), log.begin() + 5);
    EXPECT_THAT(loop_steps,
                ElementsAre("register_uri_scheme shot", "set_ipc_handler", "set_setup_hook", "build", "run"));
    EXPECT_TRUE(desktop.shortcuts.has_callback());
    EXPECT_FALSE(desktop.shell.setup_error());
    // One entry of 8388608 bytes, 8 MiB, although two threads start in this setup: just one of
    // them has its stack size recorded.
    EXPECT_THAT(desktop.workers.stacks_bytes, ElementsAre(std::size_t{8} * 1024 * 1024));
}

TEST_F(StartupTest, TrayHasTenEntriesWithIdsTextsAndStates) {
    desktop.start();
    struct Row {
        std::string id;
        MenuEntryKind kind;
        std::string text;
        bool enabled;
        bool checked;
    };
    // The rows follow the menu from top to bottom. The status row is disabled because it only
    // shows text, and separators have neither id nor text but still report themselves as enabled.
    std::vector<Row> want = {
        {"status", MenuEntryKind::Normal, "Ready", false, false},
        {"", MenuEntryKind::Separator, "", true, false},
        {"region", MenuEntryKind::Normal, "Capture region", true, false},
        {"window", MenuEntryKind::Normal, "Capture window", true, false},
        {"screen", MenuEntryKind::Normal, "Capture screen", true, false},
        {"delay", MenuEntryKind::Check, "3 s delay", true, false},
        {"", MenuEntryKind::Separator, "", true, false},
        {"settings", MenuEntryKind::Normal, "Settings\u2026", true, false},
        {"update", MenuEntryKind::Normal, "Check for updates", true, false},
        {"quit", MenuEntryKind::Normal, "Quit", true, false},
    };
    auto entries = desktop.tray.entries();
    // Must stop the test on a mismatch, since the loop indexes both lists by the length of the
    // expected one.
    ASSERT_EQ(entries.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].id, want[i].id);
        EXPECT_EQ(entries[i].kind, want[i].kind);
        EXPECT_EQ(entries[i].text, want[i].text);
        EXPECT_EQ(entries[i].enabled, want[i].enabled);
        EXPECT_EQ(entries[i].checked, want[i].checked);
    }
    EXPECT_EQ(desktop.tray.tooltip(), "Tavelmorn Screenshot\nReady");
    ASSERT_TRUE(desktop.tray.icon);
    EXPECT_FALSE(desktop.tray.icon->options.icon.png.empty());
}

TEST_F(StartupTest, DelayItemStartsCheckedFromStoredSettings) {
    // Has to be written before the start, which is when the first mark is taken from the file.
    testing::write_file(config_dir / "settings.json", R"({"delay": true})");
    desktop.start();
    EXPECT_TRUE(desktop.tray.item("delay")->options.checked);
}

// Without an updater the entry stays in the menu with another text but cannot be clicked, and the
// count of started threads falls from 2 to 1.
TEST_F(StartupTest, WithoutEndpointsTheUpdateItemIsDisabledAndNoDailyThreadStarts) {
    desktop.start(FakeApp::no_updater());
    auto* update = desktop.tray.item("update");
    EXPECT_EQ(update->options.text, "Install preview updates from the dev website");
    EXPECT_FALSE(update->options.enabled);
    EXPECT_EQ(desktop.workers.started, 1u);  // the recovery thread only
}

TEST_F(StartupTest, WithEndpointsTheDailyThreadStartsAfterRecovery) {
    desktop.start();
    EXPECT_EQ(desktop.workers.started, 2u);
}

// The recovery thread has been started but not yet run, so the flag must already be set at this
// point. It is cleared only when the thread has finished.
TEST_F(StartupTest, RecoveryPendingHoldsUntilTheRecoveryThreadEnds) {
    desktop.start();
    State& state = desktop.app.state<State>();
    EXPECT_TRUE(state.recovery_pending.load());
    desktop.workers.run_all();
    EXPECT_FALSE(state.recovery_pending.load());
}

TEST_F(StartupTest, CaptureShortcutsAreRegisteredAndEscapeIsNot) {
    desktop.start();
    EXPECT_THAT(
        desktop.shortcuts.registered(),
        ElementsAre(alt_shift(KeyCode::Digit1), alt_shift(KeyCode::Digit2), alt_shift(KeyCode::Digit3)));
    EXPECT_EQ(*desktop.app.state<State>().hotkey_warning.lock(), "");
}

// A refusal does not stop the start: the other two shortcuts are registered. The warning stands
// between the program name and the status in the tooltip, while the status entry itself still says
// "Ready".
TEST_F(StartupTest, OneRefusedShortcutIsNamedInTheTooltip) {
    desktop.shortcuts.refuse(alt_shift(KeyCode::Digit2), "held by another program");
    desktop.start();
    EXPECT_EQ(desktop.tray.tooltip(),
              "Tavelmorn Screenshot\nHotkey not available: Alt+Shift+2 (held by another program)\nReady");
    EXPECT_EQ(desktop.tray.item("status")->options.text, "Ready");
    EXPECT_THAT(desktop.shortcuts.registered(),
                ElementsAre(alt_shift(KeyCode::Digit1), alt_shift(KeyCode::Digit3)));
}

// The names follow the order of the shortcut table, each with its own reason, under a single
// heading.
TEST_F(StartupTest, ThreeRefusedShortcutsAreJoinedInOrder) {
    desktop.shortcuts.refuse(alt_shift(KeyCode::Digit1), "a");
    desktop.shortcuts.refuse(alt_shift(KeyCode::Digit2), "b");
    desktop.shortcuts.refuse(alt_shift(KeyCode::Digit3), "c");
    desktop.start();
    EXPECT_EQ(*desktop.app.state<State>().hotkey_warning.lock(),
              "Hotkey not available: Alt+Shift+1 (a), Alt+Shift+2 (b), Alt+Shift+3 (c)");
    EXPECT_EQ(desktop.tray.tooltip(),
              "Tavelmorn Screenshot\nHotkey not available: Alt+Shift+1 (a), Alt+Shift+2 (b), Alt+Shift+3 "
              "(c)\nReady");
}

// The error text passes through unchanged, and the tray is not registered, so later lookups find
// none.
TEST_F(StartupTest, TrayFailureStopsTheSetupHookWithItsText) {
    desktop.tray.fail_icon = "no notification area";
    desktop.start();
    EXPECT_EQ(desktop.shell.setup_error(), "no notification area");
    EXPECT_EQ(desktop.app.try_state<Tray>(), nullptr);
}

// Closing the last window does not end the program, which has to go on serving the tray. Only the
// quit entry sets an exit code.
TEST_F(StartupTest, ClosingTheLastWindowKeepsTheProgramAndQuitExitsWithZero) {
    desktop.start();
    desktop.tray.click("settings");
    ASSERT_TRUE(desktop.shell.has_window("settings"));
    desktop.shell.user_close("settings");
    desktop.shell.drain();
    EXPECT_EQ(desktop.shell.exit_code(), std::nullopt);
    // The program still answers the tray.
    desktop.tray.click("settings");
    EXPECT_TRUE(desktop.shell.has_window("settings"));
    desktop.tray.click("quit");
    EXPECT_EQ(desktop.shell.exit_code(), 0);
}

// True means that the request was refused. A request without a code is refused, while one with a
// code goes through and that code, here 3, becomes the result.
TEST_F(StartupTest, ExitRuleRefusesOnlyRequestsWithoutCode) {
    desktop.start();
    EXPECT_TRUE(desktop.shell.simulate_exit_request(std::nullopt));
    EXPECT_FALSE(desktop.shell.simulate_exit_request(3));
    EXPECT_EQ(desktop.shell.exit_code(), 3);
}

TEST(StartupDeathTest, LookingUpAnUnregisteredValueIsFatal) {
    FakeApp desktop;
    // The expected text is a regular expression, so the parentheses are escaped. The statement
    // runs in a child process, and the test itself survives the abort.
    EXPECT_DEATH((void)desktop.app.state<State>(), "state\\(\\) called before manage\\(\\)");
}

TEST(StartupDeathTest, APlatformWithoutSourceReadersIsFatal) {
    FakeApp desktop;
    Platform without_ocr = desktop.platform(desktop.shell);
    // Removes one reader from an otherwise complete platform, so that its absence is the sole
    // reason for the failure.
    without_ocr.ocr.reset();
    EXPECT_DEATH(AppHandle{without_ocr}, "no accessibility or OCR backend");
}

TEST(StartupDeathTest, ManagingAValueTwiceIsFatal) {
    FakeApp desktop;
    // This first call must succeed, which is why it stands outside the death check. The second
    // passes a different object, so it is not the same pointer that is refused.
    desktop.app.manage(std::make_shared<State>(), "State");
    EXPECT_DEATH(desktop.app.manage(std::make_shared<State>(), "State"), "already managed");
}

}  // namespace
}  // namespace tavelmorn
