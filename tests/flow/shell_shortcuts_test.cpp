// The global shortcuts as a user presses them on the fake desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shortcuts.h"
#include "app/state.h"
#include "fakes/fake_app.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using fakes::FakeApp;

// Follows a shortcut through its two steps: the press posts a task, and draining the shell runs it
// and changes the capture state. The tests read the phase and the generation from the shared
// state, and ask the fake shortcut table whether Escape is registered. A test must therefore drain
// after a tap before it looks at the result. Where a press cannot produce the situation, a test
// sets the phase itself or calls the handler directly.
Shortcut alt_shift(KeyCode key) {
    return Shortcut{Modifier::Alt | Modifier::Shift, key};
}

class ShortcutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop.shell.set_config_dir(dir.path());
        std::filesystem::create_directories(dir / "save");
        // Turns the delay off so that a capture does not pass through the countdown unless a test
        // asks for it.
        write_settings(false);
        desktop.start();
        desktop.workers.run_all();
        desktop.shell.drain();  // the recovery's report  // start-up threads
    }

    // Replaces the whole file. It also works after the start, because the delay is read again when
    // a capture begins; the Escape test relies on that.
    void write_settings(bool delay) {
        testing::write_file(dir / "settings.json", R"({"save_folder": ")" + (dir / "save").string() +
                                                       R"(", "delay": )" + (delay ? "true" : "false") + "}");
    }

    CapturePhase phase() { return desktop.app.state<State>().capture.lock()->phase; }
    // Goes up by one when a selection starts and by one when it is cancelled, so a start and a
    // cancel add 2. An ignored request leaves it alone.
    std::uint64_t generation() { return desktop.app.state<State>().capture.lock()->generation; }
    bool escape_registered() { return desktop.shortcuts.is_registered(escape_shortcut()); }

    testing::TempDir dir;
    FakeApp desktop;
};

TEST_F(ShortcutTest, CaptureHotkeysTable) {
    const auto& hotkeys = capture_hotkeys();
    ASSERT_EQ(hotkeys.size(), 3u);
    EXPECT_EQ(hotkeys[0].label, "Alt+Shift+1");
    EXPECT_EQ(hotkeys[0].mode, CaptureMode::Region);
    EXPECT_EQ(hotkeys[1].shortcut, alt_shift(KeyCode::Digit2));
    EXPECT_EQ(hotkeys[2].mode, CaptureMode::Monitor);
    EXPECT_EQ(hotkeys[2].label, "Alt+Shift+3");
}

// Only the press posts a task. The count stays at 1 after the release, so one tap cannot start a
// capture and cancel it again.
TEST_F(ShortcutTest, APressIsPostedToTheMainThreadAndAReleaseDoesNothing) {
    desktop.shortcuts.press(alt_shift(KeyCode::Digit1));
    EXPECT_EQ(phase(), CapturePhase::Idle);  // not yet: the press only posted the task
    EXPECT_EQ(desktop.shell.pending_tasks(), 1u);
    desktop.shortcuts.release(alt_shift(KeyCode::Digit1));
    EXPECT_EQ(desktop.shell.pending_tasks(), 1u);
    desktop.shell.drain();
    EXPECT_EQ(phase(), CapturePhase::SelectingRegion);
    EXPECT_TRUE(escape_registered());
}

TEST_F(ShortcutTest, PressingAltShift1TwiceCancelsTheSelection) {
    std::uint64_t before = generation();
    desktop.shortcuts.tap(alt_shift(KeyCode::Digit1));
    desktop.shell.drain();
    desktop.shortcuts.tap(alt_shift(KeyCode::Digit1));
    desktop.shell.drain();
    EXPECT_EQ(phase(), CapturePhase::Idle);
    EXPECT_EQ(generation(), before + 2);
    EXPECT_FALSE(escape_registered());
}

TEST_F(ShortcutTest, EscapeIsRegisteredOnlyWhileSelectingOrCountingDown) {
    EXPECT_FALSE(escape_registered());
    desktop.shortcuts.press(escape_shortcut());  // not registered: never reaches the program
    EXPECT_EQ(desktop.shell.pending_tasks(), 0u);

    // With the delay on, the capture waits in the countdown, which gives the test a second phase
    // in which Escape must be registered.
    write_settings(true);
    desktop.shortcuts.tap(alt_shift(KeyCode::Digit2));
    desktop.shell.drain();
    EXPECT_EQ(phase(), CapturePhase::Countdown);
    EXPECT_TRUE(escape_registered());
    desktop.shortcuts.tap(escape_shortcut());
    desktop.shell.drain();
    EXPECT_EQ(phase(), CapturePhase::Idle);
    EXPECT_FALSE(escape_registered());
}

// The fake does not deliver an unregistered Escape, so the handler is called directly. This stands
// for a press that arrives after the selection has ended.
TEST_F(ShortcutTest, ALateEscapeOutsideSelectionDoesNothing) {
    std::uint64_t before = generation();
    handle_shortcut(desktop.app, escape_shortcut());
    EXPECT_EQ(generation(), before);
    desktop.app.state<State>().capture.lock()->phase = CapturePhase::Capturing;
    handle_shortcut(desktop.app, escape_shortcut());
    EXPECT_EQ(phase(), CapturePhase::Capturing);
    EXPECT_EQ(generation(), before);
}

// The taps may still post their tasks; what counts is that running them changes neither the phase
// nor the generation.
TEST_F(ShortcutTest, RequestsWhileCapturingAreIgnored) {
    desktop.app.state<State>().capture.lock()->phase = CapturePhase::Capturing;
    std::uint64_t before = generation();
    for (KeyCode key : {KeyCode::Digit1, KeyCode::Digit2, KeyCode::Digit3}) {
        desktop.shortcuts.tap(alt_shift(key));
    }
    desktop.shell.drain();
    EXPECT_EQ(phase(), CapturePhase::Capturing);
    EXPECT_EQ(generation(), before);
}

TEST_F(ShortcutTest, AFailedPostIsDropped) {
    desktop.shell.set_posts_fail(true);
    desktop.shortcuts.tap(alt_shift(KeyCode::Digit3));
    // Posting works again before the drain, so a request that had been kept for a retry would show
    // up as a changed phase.
    desktop.shell.set_posts_fail(false);
    desktop.shell.drain();
    EXPECT_EQ(phase(), CapturePhase::Idle);
}

TEST_F(ShortcutTest, SyncIgnoresRefusalsOfEscape) {
    desktop.shortcuts.refuse(escape_shortcut(), "taken");
    desktop.shortcuts.tap(alt_shift(KeyCode::Digit1));
    desktop.shell.drain();
    EXPECT_EQ(phase(), CapturePhase::SelectingRegion);
    EXPECT_FALSE(escape_registered());
    // The recorded call proves that the registration was tried. Its refusal does not stop the
    // selection, which goes on without Escape.
    EXPECT_THAT(desktop.shortcuts.calls, ::testing::Contains("register Escape"));
}

}  // namespace
}  // namespace tavelmorn
