// What every global-shortcut component answers: a registered shortcut's press and release reach the
// callback once each however long the keys are held, a key another program holds is refused with
// the text the user reads, and an unregistered shortcut is no longer delivered. The fake gets its
// keys from the test; the X11 component gets them typed into the X server with xdotool (XTEST).
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract_support.h"
#include "fakes/fake_global_shortcuts.h"
#include "platform/linux/linux_global_shortcuts.h"
// Xlib last: its macros clash with GoogleTest's names (and None with Modifier::None).
#include "linux/x11_test_desktop.h"

namespace tavelmorn::contract {

using ::testing::ElementsAre;

constexpr Shortcut k_alt_shift_1{Modifier::Alt | Modifier::Shift, KeyCode::Digit1};
constexpr Shortcut k_alt_shift_2{Modifier::Alt | Modifier::Shift, KeyCode::Digit2};
constexpr Shortcut k_alt_shift_3{Modifier::Alt | Modifier::Shift, KeyCode::Digit3};
// No modifiers and Escape.
constexpr Shortcut k_escape{};

class Fake {
  public:
    std::string setup_error() const { return ""; }
    GlobalShortcuts& shortcuts() { return m_fake; }
    void hold_elsewhere(const Shortcut& shortcut) { m_fake.refuse(shortcut); }
    void press_keys(const Shortcut& shortcut) { m_fake.press(shortcut); }
    void release_keys(const Shortcut& shortcut) { m_fake.release(shortcut); }
    bool wait_for(const std::function<bool()>& condition) { return condition(); }

  private:
    fakes::FakeGlobalShortcuts m_fake;
};

class Linux {
  public:
    Linux() : m_error(desktop_error()) {
        if (!m_error.empty()) return;
        auto shortcuts = linux_backend::LinuxGlobalShortcuts::create();
        if (!shortcuts) {
            m_error = shortcuts.error();
            return;
        }
        m_shortcuts = std::move(*shortcuts);
        m_other = XOpenDisplay(nullptr);
        if (m_other == nullptr) m_error = "no second connection to the display";
    }
    ~Linux() {
        if (m_other != nullptr) XCloseDisplay(m_other);
    }
    Linux(const Linux&) = delete;
    Linux& operator=(const Linux&) = delete;

    const std::string& setup_error() const { return m_error; }
    GlobalShortcuts& shortcuts() { return *m_shortcuts; }

    // Another client grabs the key with the shortcut's modifiers, until the environment ends.
    void hold_elsewhere(const Shortcut& shortcut) {
        const unsigned int modifiers = (shortcut.modifiers == k_escape.modifiers) ? 0U : Mod1Mask | ShiftMask;
        XGrabKey(m_other, XKeysymToKeycode(m_other, keysym(shortcut.key)), modifiers,
                 DefaultRootWindow(m_other), False, GrabModeAsync, GrabModeAsync);
        XSync(m_other, False);
    }
    void press_keys(const Shortcut& shortcut) { type({"keydown", keys(shortcut)}); }
    void release_keys(const Shortcut& shortcut) {
        type({"keyup", xdotool_key(shortcut.key)});
        if (shortcut.modifiers != k_escape.modifiers) type({"keyup", "alt+shift"});
    }
    // The callback runs on the main loop, which the wait runs meanwhile.
    bool wait_for(const std::function<bool()>& condition) {
        return tavelmorn::testing::wait_until(
            [&] {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                return condition();
            },
            k_wait, std::chrono::milliseconds(5));
    }

  private:
    static KeySym keysym(KeyCode key) {
        switch (key) {
            case KeyCode::Digit1:
                return XK_1;
            case KeyCode::Digit2:
                return XK_2;
            case KeyCode::Digit3:
                return XK_3;
            case KeyCode::Escape:
                return XK_Escape;
        }
        return XK_Escape;
    }
    static std::string xdotool_key(KeyCode key) {
        switch (key) {
            case KeyCode::Digit1:
                return "1";
            case KeyCode::Digit2:
                return "2";
            case KeyCode::Digit3:
                return "3";
            case KeyCode::Escape:
                return "Escape";
        }
        return "Escape";
    }
    static std::string keys(const Shortcut& shortcut) {
        return (shortcut.modifiers == k_escape.modifiers ? "" : "alt+shift+") + xdotool_key(shortcut.key);
    }
    static void type(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(tavelmorn::testing::run_ok(argv), std::nullopt);
    }

    std::string m_error;
    std::unique_ptr<linux_backend::LinuxGlobalShortcuts> m_shortcuts;
    Display* m_other = nullptr;
};

template <typename Environment>
class GlobalShortcutsContract : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(env.setup_error(), "") << "the scene could not be set up";
        env.shortcuts().set_callback(
            [this](const Shortcut& shortcut, ShortcutState state) { m_seen.emplace_back(shortcut, state); });
    }

    std::vector<ShortcutState> states_of(const Shortcut& shortcut) const {
        std::vector<ShortcutState> out;
        for (const auto& [seen, state] : m_seen) {
            if (seen == shortcut) out.push_back(state);
        }
        return out;
    }
    // Presses and releases the keys, and waits until the release has come through.
    void tap(const Shortcut& shortcut) {
        const std::size_t before = states_of(shortcut).size();
        env.press_keys(shortcut);
        env.release_keys(shortcut);
        EXPECT_TRUE(env.wait_for([&] { return states_of(shortcut).size() >= before + 2; }));
    }

    Environment env;
    std::vector<std::pair<Shortcut, ShortcutState>> m_seen;
};

using Environments = ::testing::Types<Fake, Linux>;
TYPED_TEST_SUITE(GlobalShortcutsContract, Environments);

TYPED_TEST(GlobalShortcutsContract, HeldKeysGiveOnePressAndOneRelease) {
    GlobalShortcuts& shortcuts = this->env.shortcuts();
    ASSERT_TRUE(shortcuts.register_shortcut(k_alt_shift_3).has_value());
    EXPECT_TRUE(shortcuts.is_registered(k_alt_shift_3));

    // The keys go down, go down again while held (as a repeat would), and come up.
    this->env.press_keys(k_alt_shift_3);
    this->env.press_keys(k_alt_shift_3);
    this->env.release_keys(k_alt_shift_3);
    ASSERT_TRUE(this->env.wait_for([&] { return this->states_of(k_alt_shift_3).size() >= 2; }));
    // A second round gives a second pair; nothing came in between.
    this->tap(k_alt_shift_3);
    EXPECT_THAT(this->states_of(k_alt_shift_3), ElementsAre(ShortcutState::Pressed, ShortcutState::Released,
                                                            ShortcutState::Pressed, ShortcutState::Released));
}

TYPED_TEST(GlobalShortcutsContract, RegisteringTwiceOrUnregisteringWhatIsNotRegisteredFailsWithAText) {
    GlobalShortcuts& shortcuts = this->env.shortcuts();
    ASSERT_TRUE(shortcuts.register_shortcut(k_escape).has_value());
    auto twice = shortcuts.register_shortcut(k_escape);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().text(), "already registered");
    EXPECT_TRUE(shortcuts.is_registered(k_escape));

    ASSERT_TRUE(shortcuts.unregister_shortcut(k_escape).has_value());
    auto again = shortcuts.unregister_shortcut(k_escape);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "not registered");
    EXPECT_FALSE(shortcuts.is_registered(k_escape));
}

TYPED_TEST(GlobalShortcutsContract, AShortcutAnotherProgramHoldsIsRefusedWithTheTextTheUserReads) {
    GlobalShortcuts& shortcuts = this->env.shortcuts();
    this->env.hold_elsewhere(k_alt_shift_2);
    auto refused = shortcuts.register_shortcut(k_alt_shift_2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "Alt+Shift+Digit2 is already taken by another program");
    EXPECT_FALSE(shortcuts.is_registered(k_alt_shift_2));
    // The others still register and work.
    ASSERT_TRUE(shortcuts.register_shortcut(k_alt_shift_1).has_value());
    this->tap(k_alt_shift_1);
    EXPECT_THAT(this->states_of(k_alt_shift_1), ElementsAre(ShortcutState::Pressed, ShortcutState::Released));
}

TYPED_TEST(GlobalShortcutsContract, AnUnregisteredShortcutIsNoLongerDelivered) {
    GlobalShortcuts& shortcuts = this->env.shortcuts();
    ASSERT_TRUE(shortcuts.register_shortcut(k_escape).has_value());
    ASSERT_TRUE(shortcuts.register_shortcut(k_alt_shift_1).has_value());
    this->tap(k_escape);
    ASSERT_TRUE(shortcuts.unregister_shortcut(k_escape).has_value());

    this->env.press_keys(k_escape);
    this->env.release_keys(k_escape);
    // Keys come through in the order typed: once the later shortcut has arrived, so would have Escape.
    this->tap(k_alt_shift_1);
    EXPECT_THAT(this->states_of(k_escape), ElementsAre(ShortcutState::Pressed, ShortcutState::Released));
}

}  // namespace tavelmorn::contract
