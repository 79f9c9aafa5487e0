// The real program on an X11 desktop, from its start to its end: the tray icon embedded by the
// XEmbed tray with the status "Ready", the settings window opened from the tray menu and closed
// again without ending the program, a name typed into the settings page landing trimmed in
// settings.json, "Quit" ending it with exit code 0, and a shortcut held by another X client named in
// the tooltip while the other shortcuts still work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e_scenario.h"

namespace tavelmorn::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr const char* k_settings_title = "Tavelmorn Screenshot settings";

nlohmann::json stored_settings(const ProgramHome& home) {
    return nlohmann::json::parse(read_file(home.settings_path()), nullptr, false);
}

// The tooltip as read from its pixels: GTK wraps its lines and the reader leaves blank lines between
// them, so runs of white space count as one space.
std::string squeezed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out.push_back(space ? ' ' : c);
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class E2eStartup : public E2eScenario {};

TEST_F(E2eStartup, TheTrayShowsReadyAndQuitEndsTheProgramWithZero) {
    start_program();
    const std::vector<std::string> items = m_run->tray_menu_texts();
    ASSERT_FALSE(items.empty()) << "the tray menu never showed";
    EXPECT_EQ(items.front(), "Ready");
    for (const char* text :
         {"Capture region", "Capture window", "Capture screen", "3 s delay", "Settings…", "Quit"})
        EXPECT_THAT(items, Contains(std::string(text)));

    // Without a refused shortcut the tooltip is the product name over the status.
    const std::optional<std::string> tooltip = m_run->tray_tooltip_text(
        [](const std::string& text) { return squeezed(text) == "Tavelmorn Screenshot Ready"; });
    ASSERT_TRUE(tooltip.has_value()) << "the tooltip never showed";
    EXPECT_EQ(squeezed(*tooltip), "Tavelmorn Screenshot Ready") << *tooltip;

    ASSERT_TRUE(m_run->click_tray_item("Quit"));
    EXPECT_EQ(m_run->wait_exit(std::chrono::seconds(15)), std::optional<int>(0));
}

TEST_F(E2eStartup, ClosingTheLastWindowLeavesTheProgramRunning) {
    start_program();
    ASSERT_TRUE(m_run->click_tray_item("Settings…"));
    std::vector<XWindowInfo> windows;
    ASSERT_TRUE(wait_until([&] { return !(windows = m_run->windows_titled(k_settings_title)).empty(); },
                           std::chrono::seconds(15)))
        << "the settings window never showed";

    ASSERT_TRUE(request_window_close(windows.front().id));
    ASSERT_TRUE(
        wait_until([&] { return m_run->windows_titled(k_settings_title).empty(); }, std::chrono::seconds(10)))
        << "the settings window did not close";
    // No window is left; the process goes on and still answers its tray.
    EXPECT_FALSE(m_run->wait_exit(std::chrono::milliseconds(1500)).has_value()) << "the program ended";
    EXPECT_EQ(m_run->tray_status(), std::optional<std::string>("Ready"));
}

TEST_F(E2eStartup, ANameTypedIntoTheSettingsPageLandsTrimmedInTheSettingsFile) {
    start_program();
    ASSERT_TRUE(m_run->click_tray_item("Settings…"));
    // The fields take input once the stored settings are in them: the save folder shows.
    ASSERT_TRUE(m_run->wait_for_page_text(m_home.save_dir().string()).has_value())
        << "the settings page never showed the stored save folder";
    // The page's first text field is the name.
    const auto name_field = [](const A11yNode& node) {
        return node.role == "entry" && node.name == "Name / initials" && node.enabled && node.extents;
    };
    const std::optional<A11yNode> field = m_run->wait_for_node(name_field);
    ASSERT_TRUE(field.has_value()) << "the settings page never showed its fields";
    // Keys go where the X focus is: the window manager moves it to the window on the click, and a
    // busy one does that late. Typing starts once the click has focused the field.
    const Bounds& box = *field->extents;
    const bool focused = wait_until(
        [&] {
            if (!click_at(box.x + static_cast<int>(box.width) / 2, box.y + static_cast<int>(box.height) / 2))
                return false;
            return m_run
                ->wait_for_node([&](const A11yNode& node) { return name_field(node) && node.focused; },
                                std::chrono::seconds(5))
                .has_value();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(0));
    ASSERT_TRUE(focused) << "the name field never took the keyboard focus";
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "  Jane Doe  "}));
    // Leaving the field saves it once more and brings the stored form back into it.
    ASSERT_TRUE(press_keys("Tab"));

    EXPECT_TRUE(wait_until(
        [&] {
            const nlohmann::json settings = stored_settings(m_home);
            return settings.is_object() && settings.value("captured_by", "") == "Jane Doe";
        },
        std::chrono::seconds(10)))
        << read_file(m_home.settings_path());
    const nlohmann::json settings = stored_settings(m_home);
    EXPECT_EQ(settings.value("save_folder", ""), m_home.save_dir().string());
    EXPECT_EQ(settings.value("daily_update_check", true), false);
}

TEST_F(E2eStartup, AShortcutHeldByAnotherClientIsNamedInTheTooltipAndTheOthersWork) {
    // Alt+Shift+2 belongs to another X client before the program starts.
    auto grab = KeyGrab::grab("2", /*Mod1Mask | ShiftMask*/ (1u << 3) | (1u << 0));
    ASSERT_TRUE(grab.has_value()) << grab.error();
    start_program();
    EXPECT_EQ(m_run->tray_status(), std::optional<std::string>("Ready"));

    const std::optional<std::string> tooltip = m_run->tray_tooltip_text([](const std::string& text) {
        const std::string line = squeezed(text);
        return line.starts_with("Tavelmorn Screenshot Hotkey") && line.ends_with("Ready");
    });
    ASSERT_TRUE(tooltip.has_value()) << "the tooltip never showed";
    // Three lines: the product name, the warning with the refusal's reason, the status.
    EXPECT_THAT(squeezed(*tooltip),
                ::testing::StartsWith("Tavelmorn Screenshot Hotkey not available: Alt+Shift+2 ("))
        << *tooltip;
    EXPECT_THAT(squeezed(*tooltip), ::testing::EndsWith(") Ready")) << *tooltip;

    // Alt+Shift+3 still captures the screen.
    ASSERT_TRUE(press_keys("alt+shift+3"));
    EXPECT_TRUE(wait_for_evidence(m_home.save_dir(), 1)) << "no evidence pair after Alt+Shift+3";
}

}  // namespace
}  // namespace tavelmorn::testing
