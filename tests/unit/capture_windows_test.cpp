/*
 * Drives the functions that open and close the overlay and countdown windows against a fake shell
 * and checks what that shell was asked to do. A test scripts the fake with monitors, a cursor or a
 * failing step where it needs them, calls an opener or closer on fake.app, and reads the window's
 * options, its state, the call log or the remaining labels back from fake.shell. The loops over
 * steps and monitor cases build a new fake each time round, so no log entry or scripted failure
 * carries over.
 */
#include "capture/capture_windows.h"

#include <gtest/gtest.h>

#include "fakes/fake_app.h"

namespace tavelmorn {
namespace {

using fakes::FakeApp;

TEST(OverlayWindow, CoversItsMonitorInPhysicalPixelsAndTakesTheFocus) {
    FakeApp fake;
    // The second monitor lies left of the primary.
    ASSERT_TRUE(open_overlay_window(fake.app, 1, Bounds{-1920, 0, 1920, 1080}).has_value());

    const auto window = fake.shell.window("overlay-1");
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->position, (PhysicalPosition{-1920, 0}));
    EXPECT_EQ(window->size, (PhysicalSize{1920, 1080}));
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(fake.shell.focused_label(), "overlay-1");
    // The window is built hidden, then moved and sized, and shown once it has its final bounds, so
    // it does not appear somewhere else first. Comparing the whole log also catches an extra or
    // repeated call.
    EXPECT_EQ(fake.shell.log(),
              (std::vector<std::string>{"build_window overlay-1", "set_position overlay-1",
                                        "set_size overlay-1", "show overlay-1", "set_focus overlay-1"}));

    WindowOptions expected;
    expected.label = "overlay-1";
    expected.url = "overlay.html?m=1";
    expected.decorations = false;
    expected.always_on_top = true;
    expected.skip_taskbar = true;
    expected.resizable = false;
    // This is the option handed to the builder, not the state afterwards: the window's own visible
    // flag, checked above, is true because show ran later.
    expected.visible = false;
    expected.shadow = false;
    EXPECT_EQ(window->options, expected);
}

TEST(OverlayWindow, TheFirstFailingStepEndsTheOperationAndLeavesTheWindow) {
    // Kept in call order, because the index doubles as the number of steps that succeeded before
    // the refusal.
    const char* steps[] = {"build", "set_position", "set_size", "show", "set_focus"};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        FakeApp fake;
        fake.shell.fail(steps[i], "overlay-0", "refused");
        const auto result = open_overlay_window(fake.app, 0, Bounds{0, 0, 800, 600});
        ASSERT_FALSE(result.has_value()) << steps[i];
        EXPECT_EQ(result.error().message, "refused") << steps[i];
        // The refused call is logged too, hence i + 1: with set_size refused, i is 2 and the log
        // holds three entries.
        EXPECT_EQ(fake.shell.log().size(), i + 1) << steps[i] << ": no step after the failing one";
        // A refused build leaves no window, while a later refusal leaves the built one in the
        // shell; the opener does not take it back.
        EXPECT_EQ(fake.shell.has_window("overlay-0"), i > 0) << steps[i];
    }
}

TEST(CountdownWindow, IsCentredOnTheMonitorUnderTheCursor) {
    struct Case {
        const char* name;
        std::function<void(fakes::FakeShell&)> script;
        LogicalPosition expected;
    };
    // Bounds are in physical pixels, the expected positions in logical ones. For big the middle is
    // 2560 / 2 / 1.5 = 853.33 across and 1440 / 2 / 1.5 = 480 down; taking off half of the 120 by
    // 120 window gives 793.33 and 420. For left it is -1920 + 960 - 60 = -1020 and 540 - 60 = 480.
    const ShellMonitor big{1, Bounds{0, 0, 2560, 1440}, 1.5};
    const ShellMonitor left{2, Bounds{-1920, 0, 1920, 1080}, 1.0};
    const Case cases[] = {
        {"scaled monitor under the cursor",
         [&](auto& s) {
             // big is listed second, so simply taking the first monitor would give the wrong
             // position.
             s.set_monitors({left, big});
             s.set_cursor(PhysicalPosition{100, 100});
         },
         {2560.0 * 0.5 / 1.5 - 60.0, 420.0}},
        {"monitor left of the primary",
         [&](auto& s) {
             s.set_monitors({big, left});
             s.set_cursor(PhysicalPosition{-5, 5});
         },
         {-1020.0, 480.0}},
        {"cursor unreadable: the primary",
         [&](auto& s) {
             s.set_monitors({left, big});
             s.set_primary(std::optional<ShellMonitor>(big));
             s.set_cursor(std::unexpected(ShellError{"no pointer"}));
         },
         {2560.0 * 0.5 / 1.5 - 60.0, 420.0}},
        {"no monitor at the cursor: the primary",
         [&](auto& s) {
             // The cursor at 5000,5000 lies outside left's bounds, so left's position can only be
             // reached through the fallback.
             s.set_monitors({left});
             s.set_cursor(PhysicalPosition{5000, 5000});
         },
         {-1020.0, 480.0}},
        {"lookup fails: the primary",
         [&](auto& s) {
             s.set_monitors({left});
             s.set_monitor_lookup_error("lookup failed");
         },
         {-1020.0, 480.0}},
        {"no monitor at all", [](auto&) {}, {340.0, 240.0}},
        {"primary unreadable",
         [](auto& s) {
             // With neither pointer nor primary readable, opening still succeeds at the fixed
             // position 340,240, which puts the middle of the window at 400,300.
             s.set_cursor(std::unexpected(ShellError{"no pointer"}));
             s.set_primary(std::unexpected(ShellError{"no primary"}));
         },
         {340.0, 240.0}},
    };
    for (const auto& c : cases) {
        FakeApp fake;
        c.script(fake.shell);
        ASSERT_TRUE(open_countdown_window(fake.app, "countdown-7").has_value()) << c.name;
        const auto window = fake.shell.window("countdown-7");
        ASSERT_TRUE(window.has_value()) << c.name;
        ASSERT_TRUE(window->options.position.has_value()) << c.name;
        EXPECT_DOUBLE_EQ(window->options.position->x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(window->options.position->y, c.expected.y) << c.name;
        // Opening leaves the window hidden; showing it is not part of this call.
        EXPECT_FALSE(window->visible) << c.name;
    }
    EXPECT_NEAR(countdown_position(big).x, 793.3333333, 1e-6);
}

TEST(CountdownWindow, IsBuiltInvisibleAndNeverTakesTheFocus) {
    FakeApp fake;
    ASSERT_TRUE(open_countdown_window(fake.app, "countdown-3").has_value());
    WindowOptions expected;
    expected.label = "countdown-3";
    expected.url = "countdown.html";
    expected.title = "Tavelmorn Screenshot countdown";
    expected.decorations = false;
    expected.always_on_top = true;
    expected.skip_taskbar = true;
    expected.resizable = false;
    expected.visible = false;
    expected.focused = false;
    expected.focusable = false;
    expected.inner_size = LogicalSize{120.0, 120.0};
    // No monitor is scripted in this test, so the fixed fallback position applies.
    expected.position = LogicalPosition{340.0, 240.0};
    EXPECT_EQ(fake.shell.window("countdown-3")->options, expected);
    EXPECT_EQ(fake.shell.focused_label(), std::nullopt);

    fake.shell.fail("build", "countdown-4", "no web view");
    const auto failed = open_countdown_window(fake.app, "countdown-4");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no web view");
}

TEST(CloseWindows, ClosesByPrefixAndIgnoresEveryError) {
    FakeApp fake;
    // The bare labels overlay and countdown must survive, so matching on the word without its
    // hyphen would close too much. overlay-12 covers a number of more than one digit.
    for (const char* label :
         {"overlay", "overlay-0", "overlay-12", "countdown-2", "countdown", "settings", "preview"}) {
        WindowOptions options;
        options.label = label;
        ASSERT_TRUE(fake.shell.build_window(options).has_value());
    }
    close_overlay_windows(fake.app);
    EXPECT_EQ(fake.shell.window_labels(),
              (std::vector<std::string>{"overlay", "countdown-2", "countdown", "settings", "preview"}));
    close_countdown_windows(fake.app);
    EXPECT_EQ(fake.shell.window_labels(),
              (std::vector<std::string>{"overlay", "countdown", "settings", "preview"}));

    close_window(fake.app, "missing");
    // The refused destroy leaves preview open, and the call after it still closes settings.
    fake.shell.fail("destroy", "preview", "busy");
    close_window(fake.app, "preview");
    EXPECT_TRUE(fake.shell.has_window("preview"));
    close_window(fake.app, "settings");
    EXPECT_EQ(fake.shell.window_labels(), (std::vector<std::string>{"overlay", "countdown", "preview"}));
}

}  // namespace
}  // namespace tavelmorn
