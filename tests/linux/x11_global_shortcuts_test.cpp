// Global shortcuts on a private Xvfb display: keys typed with xdotool (XTEST) reach the callback once
// per press and release, on the thread that runs the main loop; keys another client holds are
// refused without leaving a half grab behind.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "desktop_suite.h"
#include "platform/linux/linux_global_shortcuts.h"
// Xlib last: its macros clash with GoogleTest's names.
#include "x11_test_desktop.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::DesktopSuite;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr Shortcut k_alt_shift_2{Modifier::Alt | Modifier::Shift, KeyCode::Digit2};
constexpr Shortcut k_alt_shift_3{Modifier::Alt | Modifier::Shift, KeyCode::Digit3};
// No modifiers and Escape (Xlib's None macro hides Modifier::None here).
constexpr Shortcut k_escape{};
static_assert(k_escape.key == KeyCode::Escape);

struct Seen {
    Shortcut shortcut;
    ShortcutState state;
    std::thread::id thread;

    bool operator==(const Seen&) const = default;
};

void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class X11GlobalShortcuts : public DesktopSuite<X11GlobalShortcuts> {
  protected:
    void SetUp() override {
        DesktopSuite::SetUp();
        if (HasFatalFailure()) return;
        auto shortcuts = LinuxGlobalShortcuts::create();
        ASSERT_TRUE(shortcuts.has_value()) << shortcuts.error();
        m_shortcuts = std::move(*shortcuts);
        m_shortcuts->set_callback([this](const Shortcut& shortcut, ShortcutState state) {
            m_seen.push_back({shortcut, state, std::this_thread::get_id()});
        });
    }

    // Types with xdotool while the main loop runs, then lets the loop read what is left.
    void type(const std::vector<std::string>& xdotool_args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), xdotool_args.begin(), xdotool_args.end());
        auto result = tavelmorn::testing::run_program(argv, std::chrono::seconds(10), pump);
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_EQ(result->exit_code, 0);
        settle();
    }
    // The server answers a round trip only after it has sent everything before it.
    void settle() {
        Display* display = XOpenDisplay(nullptr);
        XSync(display, False);
        XCloseDisplay(display);
        for (int i = 0; i < 20; ++i) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::vector<ShortcutState> states_of(const Shortcut& shortcut) const {
        std::vector<ShortcutState> out;
        for (const Seen& s : m_seen) {
            if (s.shortcut == shortcut) out.push_back(s.state);
        }
        return out;
    }

    std::unique_ptr<LinuxGlobalShortcuts> m_shortcuts;
    std::vector<Seen> m_seen;
};

TEST_F(X11GlobalShortcuts, APressedShortcutGivesOnePressAndOneReleaseOnTheMainLoopThread) {
    ASSERT_TRUE(m_shortcuts->register_shortcut(k_alt_shift_3).has_value());
    EXPECT_TRUE(m_shortcuts->is_registered(k_alt_shift_3));
    type({"key", "alt+shift+3"});
    ASSERT_EQ(m_seen.size(), 2U);
    EXPECT_EQ(m_seen[0], (Seen{k_alt_shift_3, ShortcutState::Pressed, std::this_thread::get_id()}));
    EXPECT_EQ(m_seen[1], (Seen{k_alt_shift_3, ShortcutState::Released, std::this_thread::get_id()}));
}

TEST_F(X11GlobalShortcuts, OtherModifiersOrKeysDoNotTrigger) {
    ASSERT_TRUE(m_shortcuts->register_shortcut(k_alt_shift_3).has_value());
    type({"key", "alt+3"});
    type({"key", "shift+3"});
    type({"key", "ctrl+alt+shift+3"});
    type({"key", "alt+shift+2"});
    EXPECT_TRUE(m_seen.empty());
}

TEST_F(X11GlobalShortcuts, CapsLockAndNumLockDoNotHideTheShortcut) {
    ASSERT_TRUE(m_shortcuts->register_shortcut(k_alt_shift_3).has_value());
    type({"key", "Num_Lock"});
    type({"key", "alt+shift+3"});
    type({"key", "Num_Lock"});
    type({"key", "Caps_Lock"});
    type({"key", "alt+shift+3"});
    type({"key", "Caps_Lock"});
    EXPECT_THAT(states_of(k_alt_shift_3), ElementsAre(ShortcutState::Pressed, ShortcutState::Released,
                                                      ShortcutState::Pressed, ShortcutState::Released));
}

TEST_F(X11GlobalShortcuts, HoldingTheKeysDownGivesOnePress) {
    ASSERT_TRUE(m_shortcuts->register_shortcut(k_alt_shift_3).has_value());
    // Longer than the server's auto-repeat delay (660 ms), so repeats would come if they could.
    type({"keydown", "alt+shift+3", "sleep", "1.2", "keyup", "3", "keyup", "alt+shift"});
    EXPECT_THAT(states_of(k_alt_shift_3), ElementsAre(ShortcutState::Pressed, ShortcutState::Released));
}

TEST_F(X11GlobalShortcuts, AShortcutHeldByAnotherClientIsRefusedWithAText) {
    auto other = LinuxGlobalShortcuts::create().value();
    ASSERT_TRUE(other->register_shortcut(k_alt_shift_2).has_value());

    auto refused = m_shortcuts->register_shortcut(k_alt_shift_2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "Alt+Shift+Digit2 is already taken by another program");
    EXPECT_FALSE(m_shortcuts->is_registered(k_alt_shift_2));
    // The others still register.
    EXPECT_TRUE(m_shortcuts->register_shortcut(k_alt_shift_3).has_value());

    // Once the other client lets go, the key is free.
    other.reset();
    EXPECT_TRUE(m_shortcuts->register_shortcut(k_alt_shift_2).has_value());
}

TEST_F(X11GlobalShortcuts, ARefusalLeavesNoGrabOfItsOwnBehind) {
    // Another client holds only the Num Lock state of the key.
    Display* other = XOpenDisplay(nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_2), Mod1Mask | ShiftMask | Mod2Mask, DefaultRootWindow(other),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    EXPECT_FALSE(m_shortcuts->register_shortcut(k_alt_shift_2).has_value());
    XUngrabKey(other, XKeysymToKeycode(other, XK_2), Mod1Mask | ShiftMask | Mod2Mask,
               DefaultRootWindow(other));
    XSync(other, False);
    XCloseDisplay(other);

    // The states it had been granted before the refusal were let go again.
    auto third = LinuxGlobalShortcuts::create().value();
    EXPECT_TRUE(third->register_shortcut(k_alt_shift_2).has_value());
}

TEST_F(X11GlobalShortcuts, EscapeComesAndGoesOnDemand) {
    ASSERT_TRUE(m_shortcuts->register_shortcut(k_escape).has_value());
    EXPECT_EQ(m_shortcuts->register_shortcut(k_escape).error().text(), "already registered");
    type({"key", "Escape"});
    EXPECT_THAT(states_of(k_escape), ElementsAre(ShortcutState::Pressed, ShortcutState::Released));

    ASSERT_TRUE(m_shortcuts->unregister_shortcut(k_escape).has_value());
    EXPECT_FALSE(m_shortcuts->is_registered(k_escape));
    EXPECT_EQ(m_shortcuts->unregister_shortcut(k_escape).error().text(), "not registered");
    type({"key", "Escape"});
    EXPECT_EQ(states_of(k_escape).size(), 2U) << "an unregistered Escape is not grabbed";
}

}  // namespace
}  // namespace tavelmorn::linux_backend
