// A capture whose process is killed after it was staged and before its evidence pair was written,
// and the next start of the program: the staged capture is finished into the save folder as an
// evidence pair marked as recovered, and the tray's status line says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e_scenario.h"
#include "support/record_checker.h"

namespace tavelmorn::testing {
namespace {

constexpr const char* k_preview_title = "Tavelmorn Screenshot";

// The ids of the stage pairs in the staging folder: "<id>.stage.json" with "<id>.stage.png" beside it.
std::vector<std::string> staged_ids(const std::filesystem::path& staging) {
    std::vector<std::string> ids;
    std::error_code error;
    if (!std::filesystem::is_directory(staging, error)) return ids;
    for (const std::string& name : list_names(staging)) {
        if (name.size() != 47 || !name.ends_with(".stage.json")) continue;
        const std::string id = name.substr(0, 36);
        if (std::filesystem::exists(staging / (id + ".stage.png"), error)) ids.push_back(id);
    }
    return ids;
}

class E2eRecovery : public E2eScenario {
  protected:
    // Puts a window of another program in front and stops that program: the capture's source
    // reading then waits for it until its deadline, which holds the capture between its staging
    // and its evidence pair for seconds, not for the blink a working source would take.
    void hold_the_source_reading() {
        ASSERT_NO_FATAL_FAILURE(show_other_window("Stalled source", 300, 200));
        ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(m_other_window.id)}));
        m_other->send_signal(SIGSTOP);
    }

    // Takes a screen capture and stops the program the moment its stage pair is on disk, then kills
    // it. The id of the stage pair left behind, or an empty text when the capture outran the stop.
    std::string capture_killed_after_staging() {
        if (!press_keys("alt+shift+3")) return {};
        std::vector<std::string> staged;
        const bool seen = wait_until([&] { return !(staged = staged_ids(m_home.staging_dir())).empty(); },
                                     std::chrono::seconds(20), std::chrono::milliseconds(20));
        if (!seen) return {};
        m_run->send_signal(SIGSTOP);
        const bool saved_already = !evidence_ids(m_home.save_dir()).empty();
        m_run->send_signal(SIGKILL);
        m_run->wait_exit(std::chrono::seconds(10));
        if (saved_already) return {};
        return staged.front();
    }
};

TEST_F(E2eRecovery, ACaptureKilledAfterStagingIsFinishedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(hold_the_source_reading());
    start_program();
    const std::string id = capture_killed_after_staging();
    m_other->send_signal(SIGCONT);
    ASSERT_FALSE(id.empty()) << "no stage pair was left behind by the killed capture";
    ASSERT_FALSE(m_run->running());
    ASSERT_TRUE(evidence_ids(m_home.save_dir()).empty());

    // The second start finds the stage pair and finishes it.
    start_program();
    ASSERT_TRUE(wait_for_evidence(m_home.save_dir(), 1)) << "the staged capture was not recovered";
    EXPECT_EQ(evidence_ids(m_home.save_dir()), std::vector<std::string>{id});
    EXPECT_TRUE(check_evidence_pair(m_home.save_dir(), id));

    const nlohmann::ordered_json record = read_record_json(m_home.save_dir() / (id + ".json"));
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["mode"], "monitor");
    EXPECT_EQ(record["url_reason"], "recovered_after_restart");
    EXPECT_EQ(record["url_source"], "none");
    EXPECT_EQ(record["url"], "");
    EXPECT_EQ(record["a11y"]["reason"], "recovered_after_restart");
    EXPECT_EQ(record["a11y_text"], "");
    // The stage pair is used up; nothing of it is left to be finished a second time.
    EXPECT_TRUE(wait_until([&] { return staged_ids(m_home.staging_dir()).empty(); }, std::chrono::seconds(5)))
        << ::testing::PrintToString(list_names(m_home.staging_dir()));

    std::optional<std::string> status;
    EXPECT_TRUE(wait_until(
        [&] {
            status = m_run->tray_status();
            return status == std::optional<std::string>("Recovered 1 unfinished capture(s)");
        },
        std::chrono::seconds(15), std::chrono::milliseconds(200)))
        << "the status line reads " << status.value_or("(no menu)");
    // A recovered capture opens no preview.
    EXPECT_TRUE(m_run->windows_titled(k_preview_title).empty());
}

}  // namespace
}  // namespace tavelmorn::testing
