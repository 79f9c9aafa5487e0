// The update seen by its user: the real program, built with endpoints on the test's loopback server
// and the public key of a key pair the test made with minisign, checks from the tray menu, offers
// 0.3.0, and on a click downloads the installer, checks its signature and starts it with --passive,
// ending with exit code 0. A tampered installer fails with "Update failed. Try again", the error on
// the status line, and never runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e_scenario.h"
#include "loopback_http_server.h"
#include "minisign_tool.h"

namespace tavelmorn::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

class E2eUpdate : public E2eScenario {
  protected:
    void SetUp() override {
        E2eScenario::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(m_files / "keys");
        auto keys = make_minisign_key_pair(m_files / "keys");
        ASSERT_TRUE(keys) << keys.error();
        m_keys = *keys;
        auto server = LoopbackHttpServer::start();
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);
        // The update service has nothing; the static manifest has the release.
        m_server->route("/api/plinthcast/update", {.status = 404, .reason = "Not Found"});
    }

    void TearDown() override {
        E2eScenario::TearDown();
        m_server.reset();
    }

    // The installer writes its arguments to the marker file when it runs.
    std::string installer_script() const {
        const std::string marker = (m_files / "installer-ran").string();
        return "#!/bin/sh\necho \"$*\" > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'\n";
    }

    // Publishes 0.3.0: the signed installer's signature in the manifest, `served` as the installer.
    void publish(const std::string& signed_installer, const std::string& served) {
        write_file(m_files / "installer.run", signed_installer);
        auto signature = minisign_sign(m_keys, m_files / "installer.run", MinisignFormat::Prehashed);
        ASSERT_TRUE(signature) << signature.error();
        m_server->route("/plinthcast/latest.json",
                        {.body = R"({"version":"0.3.0","notes":"","pub_date":"2026-12-20T00:00:00Z",)"
                                 R"("platforms":{"linux-x86_64":{"url":")" +
                                 m_server->url("/download/installer.run") + R"(","signature":")" +
                                 *signature + R"("}}})"});
        m_server->route("/download/installer.run", {.body = served});
    }

    void start_update_program() {
        auto run = ProgramRun::start(
            m_home, {TAVELMORN_UPDATE_TEST_PROGRAM, "--update-endpoint",
                     m_server->url("/api/plinthcast/update"), "--update-endpoint",
                     m_server->url("/plinthcast/latest.json"), "--update-pubkey", m_keys.public_key});
        ASSERT_TRUE(run.has_value()) << run.error();
        m_run = std::move(*run);
        ASSERT_TRUE(m_run->wait_for_tray_icon().has_value()) << "the tray never embedded the icon";
    }

    // Waits until the tray menu shows an item with this text; the menu's texts then.
    std::vector<std::string> wait_for_item(const std::string& text) {
        std::vector<std::string> items;
        wait_until(
            [&] {
                items = m_run->tray_menu_texts();
                return std::find(items.begin(), items.end(), text) != items.end() || !m_run->running();
            },
            60s, 300ms);
        return items;
    }

    // Starts the program and checks for updates from its tray menu until the update is offered.
    void check_from_the_tray() {
        start_update_program();
        ASSERT_THAT(wait_for_item("Check for updates"),
                    ::testing::Contains(std::string("Check for updates")));
        ASSERT_TRUE(m_run->click_tray_item("Check for updates"));
        ASSERT_THAT(wait_for_item("Update to 0.3.0 and restart"),
                    ::testing::Contains(std::string("Update to 0.3.0 and restart")));
    }

    bool installer_ran() const { return std::filesystem::exists(m_files / "installer-ran"); }

    TempDir m_files;
    MinisignKeyPair m_keys;
    std::unique_ptr<LoopbackHttpServer> m_server;
};

TEST_F(E2eUpdate, ACheckFromTheTrayOffersTheUpdateAndAClickInstallsIt) {
    publish(installer_script(), installer_script());
    ASSERT_NO_FATAL_FAILURE(check_from_the_tray());

    ASSERT_TRUE(m_run->click_tray_item("Update to 0.3.0 and restart"));
    EXPECT_EQ(m_run->wait_exit(60s), std::optional<int>(0));
    ASSERT_TRUE(wait_until([&] { return installer_ran(); }, 30s)) << "the installer never ran";
    EXPECT_EQ(read_file(m_files / "installer-ran"), "--passive\n");
    // The endpoints in their order, then the download.
    std::vector<std::string> paths;
    for (const LoopbackRequest& request : m_server->requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/plinthcast/update", "/plinthcast/latest.json",
                                               "/download/installer.run"}));
}

TEST_F(E2eUpdate, ATamperedInstallerFailsAndNeverRuns) {
    publish(installer_script(), installer_script() + "echo tampered\n");
    ASSERT_NO_FATAL_FAILURE(check_from_the_tray());

    ASSERT_TRUE(m_run->click_tray_item("Update to 0.3.0 and restart"));
    const std::vector<std::string> items = wait_for_item("Update failed. Try again");
    ASSERT_THAT(items, ::testing::Contains(std::string("Update failed. Try again")));
    EXPECT_EQ(items.front(), "Error: update: the signature does not match the installer");
    EXPECT_TRUE(m_run->running());
    EXPECT_FALSE(installer_ran());
}

}  // namespace
}  // namespace tavelmorn::testing
