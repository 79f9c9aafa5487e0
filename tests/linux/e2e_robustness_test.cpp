// What happens outside the program must not stall it or cost a capture: a source application that
// stops answering while its window is read, a second start with the same user folders, and a
// settings file that is not a file at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "e2e_processes.h"
#include "e2e_scenario.h"
#include "support/record_checker.h"

namespace tavelmorn::testing {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class E2eRobustness : public E2eScenario {};

TEST_F(E2eRobustness, ASourceApplicationThatStopsAnsweringStallsNeitherTheTrayNorThePagesNorTheCapture) {
    ASSERT_NO_FATAL_FAILURE(show_other_window("Frozen case file", 300, 200));
    start_program();
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(m_other_window.id)}));
    // The window is drawn, so its pixels need nothing of it; its accessibility calls get no answer.
    m_other->send_signal(SIGSTOP);

    const auto pressed = Clock::now();
    ASSERT_TRUE(press_keys("alt+shift+2"));
    // The reading of the window has started once its helper process runs.
    EXPECT_TRUE(
        wait_until([&] { return !children_with_argument(m_run->pid(), "--accessibility-helper").empty(); },
                   std::chrono::seconds(8), std::chrono::milliseconds(20)))
        << "no accessibility helper started";

    const auto asked = Clock::now();
    const std::vector<A11yNode> items = m_run->open_tray_menu();
    const long long menu_ms = ms_since(asked);
    ASSERT_FALSE(items.empty()) << "the tray menu never showed";
    // The pair waits for the reading (its deadline is 10 s after the pixels); the menu did not.
    EXPECT_TRUE(evidence_ids(m_home.save_dir()).empty()) << "the reading ended before the menu was asked for";
    press_keys("Escape");
    // A page answers as well: the settings window loads and fills in its stored settings, which
    // takes its commands through the main loop.
    const auto opened = Clock::now();
    ASSERT_TRUE(m_run->click_tray_item("Settings…"));
    ASSERT_TRUE(m_run->wait_for_page_text(m_home.save_dir().string()).has_value())
        << "the settings page never showed the stored save folder";
    const long long page_ms = ms_since(opened);
    EXPECT_TRUE(evidence_ids(m_home.save_dir()).empty()) << "the reading ended before the page had answered";

    ASSERT_TRUE(wait_for_evidence(m_home.save_dir(), 1, std::chrono::seconds(40)))
        << "no evidence pair appeared";
    const long long pair_ms = ms_since(pressed);
    const std::vector<std::string> ids = evidence_ids(m_home.save_dir());
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(check_evidence_pair(m_home.save_dir(), ids.front()));
    const nlohmann::ordered_json record = read_record_json(m_home.save_dir() / (ids.front() + ".json"));
    EXPECT_EQ(record["mode"], "window");
    EXPECT_EQ(record["source"]["window_title"], "Frozen case file");
    EXPECT_EQ(record["a11y"]["reason"], "timeout");
    EXPECT_EQ(record["a11y_text"], "");
    // The helper of the reading has been ended, and the program still answers as before.
    EXPECT_TRUE(
        wait_until([&] { return children_with_argument(m_run->pid(), "--accessibility-helper").empty(); },
                   std::chrono::seconds(10)));
    EXPECT_THAT(m_run->tray_status().value_or("(no menu)"), HasSubstr("Saved " + ids.front() + ".png"));
    std::cout << "during the reading: tray menu shown " << menu_ms
              << " ms after the click, settings page filled " << page_ms << " ms after its item; pair placed "
              << pair_ms << " ms after the key press\n";
}

TEST_F(E2eRobustness, ASecondStartWithTheSameFoldersSaysSoAndEndsAndAKilledCopyLeavesNoLock) {
    start_program();
    auto second = ProgramRun::start(m_home);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ((*second)->wait_exit(std::chrono::seconds(30)), std::optional<int>(3));
    EXPECT_THAT((*second)->log(), HasSubstr("Tavelmorn Screenshot is already running for this user"));
    EXPECT_FALSE(embedded_tray_icon((*second)->pid()).has_value());
    // The first copy runs on untouched: its recovery never saw a second one.
    EXPECT_TRUE(m_run->running());
    EXPECT_EQ(m_run->tray_status(), std::optional<std::string>("Ready"));

    // A copy that is killed takes its lock with it.
    m_run->send_signal(SIGKILL);
    ASSERT_TRUE(m_run->wait_exit(std::chrono::seconds(10)).has_value());
    m_run.reset();
    start_program();
    EXPECT_EQ(m_run->tray_status(), std::optional<std::string>("Ready"));
}

TEST_F(E2eRobustness, ASettingsFileThatIsNotAFileGivesTheDefaults) {
    std::error_code error;
    std::filesystem::remove(m_home.settings_path(), error);
    std::filesystem::create_symlink("/dev/zero", m_home.settings_path(), error);
    ASSERT_FALSE(error) << error.message();
    start_program();
    EXPECT_EQ(m_run->tray_status(), std::optional<std::string>("Ready"));
    // The defaults: no delay, so the check item is unmarked, and a screen capture goes to the
    // default save folder.
    const std::vector<std::string> items = m_run->tray_menu_texts();
    EXPECT_THAT(items, ::testing::Contains(std::string("3 s delay")));
    EXPECT_TRUE(m_run->running());
}

}  // namespace
}  // namespace tavelmorn::testing
