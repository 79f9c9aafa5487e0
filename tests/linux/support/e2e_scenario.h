#pragma once

// The fixture of an end-to-end scenario: the shared desktop, a fresh home folder, and what a failing
// scenario leaves behind for the reader (the program's log, its windows and accessible tree, a
// screenshot of the whole display in the test output folder).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_desktop.h"

namespace tavelmorn::testing {

class E2eScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        auto desktop = shared_e2e_desktop();
        ASSERT_TRUE(desktop.has_value()) << desktop.error();
        m_desktop = *desktop;
        // The pointer starts on the first monitor, away from every window the scenario opens.
        move_pointer(40, 600);
    }

    void TearDown() override {
        if (HasFailure()) report();
        // The program first, then whatever the scenario started beside it (woken, if it was stopped).
        m_run.reset();
        if (m_other) m_other->send_signal(SIGCONT);
        m_other.reset();
    }

    // Starts the accessibility test window with this title at this place as the other program of
    // the scenario, and waits until it is mapped; its window in `m_other_window`.
    void show_other_window(const std::string& title, int x, int y) {
        auto window =
            start_a11y_test_window({"--title", title, "--x", std::to_string(x), "--y", std::to_string(y)});
        ASSERT_TRUE(window.has_value()) << window.error();
        m_other.emplace(std::move(*window));
        std::vector<XWindowInfo> shown;
        ASSERT_TRUE(wait_until([&] { return !(shown = mapped_windows_of(m_other->pid())).empty(); },
                               std::chrono::seconds(20)))
            << "the window '" << title << "' never showed";
        m_other_window = shown.front();
    }

    // Starts the program on the home folder and waits until its tray icon is embedded.
    void start_program() {
        auto run = ProgramRun::start(m_home);
        ASSERT_TRUE(run.has_value()) << run.error();
        m_run = std::move(*run);
        ASSERT_TRUE(m_run->wait_for_tray_icon().has_value()) << "the tray never embedded the icon";
    }

    // The first monitor, where the scenarios put their windows and the pointer.
    const Bounds& first_monitor() const { return m_desktop->monitors().front(); }

    void report() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::string windows;
        if (m_run) {
            for (const XWindowInfo& w : mapped_windows_of(m_run->pid())) {
                windows += "  '" + w.title + "' at " + std::to_string(w.bounds.x) + "," +
                           std::to_string(w.bounds.y) + " " + std::to_string(w.bounds.width) + "x" +
                           std::to_string(w.bounds.height) +
                           (w.override_redirect ? " (override-redirect)" : "") + "\n";
            }
        }
        std::cerr << "---- what the scenario saw (" << name << ")\n"
                  << "screenshot: " << save_screenshot(name) << "\n"
                  << "save folder: " << ::testing::PrintToString(list_names(m_home.save_dir())) << "\n"
                  << "settings.json: " << read_file(m_home.settings_path()) << "\n"
                  << "program windows:\n"
                  << windows << "program log:\n"
                  << (m_run ? m_run->log() : std::string("(not started)")) << "\naccessible tree:\n"
                  << (m_run ? a11y_dump(a11y_tree(m_run->pid())) : std::string()) << "----\n";
    }

    E2eDesktop* m_desktop = nullptr;
    ProgramHome m_home;
    std::unique_ptr<ProgramRun> m_run;
    // Another program beside ours (a browser, a test window).
    std::optional<ChildProcess> m_other;
    XWindowInfo m_other_window;
};

}  // namespace tavelmorn::testing
