// The download and the install on the fake desktop: the found update downloaded with the
// download's settings, its signature checked before the guard and again in the install thread, the
// install guard's three refusals, and the end of the process once the installer runs, or Failed
// with the capture shortcuts working again when it cannot start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.h"
#include "app/updater/update_install.h"
#include "capture/capture_job.h"
#include "platform/global_shortcuts.h"
#include "platform/linux/posix_file_ops.h"
#include "settings/settings_store.h"
#include "updater_fixture.h"

namespace tavelmorn::updater_flow {
namespace {

using fakes::FakeUpdater;
using namespace std::chrono_literals;

class UpdateInstallTest : public UpdaterFlowTest {
  protected:
    void SetUp() override {
        run.make_available("0.3.0");
        desktop.updater.answer(k_installer_url, ok(k_installer));
        generation = run.updater().generation;
    }
    std::uint64_t generation = 0;
};

// An update that failed: the item offers a new try, the status line says why, captures are possible
// again, and nothing was started.
void expect_failed_without_install(UpdaterDesktop& one, const std::string& status) {
    EXPECT_EQ(one.updater().phase.kind(), UpdaterPhaseKind::Failed);
    EXPECT_EQ(one.item(), "Update failed. Try again");
    EXPECT_EQ(one.whole_status(), status);
    EXPECT_EQ(one.capture_phase(), CapturePhase::Idle);
    EXPECT_TRUE(one.desktop.updater.started_installers().empty());
    EXPECT_EQ(one.desktop.updater.exit_code(), std::nullopt);
}

TEST_F(UpdateInstallTest, AVerifiedInstallerStartsAndTheProcessEndsWithZero) {
    ASSERT_TRUE(desktop.tray.click("update"));
    EXPECT_EQ(run.item(), "Downloading 0.3.0\u2026");
    EXPECT_FALSE(run.item_enabled());
    desktop.shell.drain();
    EXPECT_EQ(run.item(), "Installing 0.3.0\u2026");
    EXPECT_FALSE(run.item_enabled());
    EXPECT_EQ(run.capture_phase(), CapturePhase::UpdateInstalling);
    EXPECT_EQ(run.updater().generation, generation + 2);
    // The install thread has not run yet: nothing has started.
    EXPECT_TRUE(desktop.updater.started_installers().empty());
    desktop.settle();

    ASSERT_EQ(desktop.updater.started_installers().size(), 1u);
    EXPECT_EQ(desktop.updater.started_installers()[0], FakeUpdater::bytes(k_installer));
    EXPECT_EQ(desktop.updater.exit_code(), std::optional<int>(0));
    // Once after the download and once more in the install thread.
    EXPECT_EQ(desktop.updater.verifications(), 2);
    EXPECT_EQ(run.status_line(), "Ready");
    EXPECT_EQ(desktop.shell.pending_tasks(), 0u);

    const HttpRequest download = desktop.updater.requests().back();
    EXPECT_EQ(download.url, k_installer_url);
    EXPECT_EQ(download.accept, "application/octet-stream");
    EXPECT_EQ(download.total_timeout, 3600s);
    EXPECT_EQ(download.read_timeout, 60s);
    EXPECT_EQ(download.max_body_bytes, k_max_installer_bytes);
}

// The item shows the version without the tag's "v" all the way to the install; the update keeps
// the manifest's text.
TEST_F(UpdaterFlowTest, AReleaseTagWithALeadingVIsShownWithoutIt) {
    run.make_available("v0.3.0");
    desktop.updater.answer(k_installer_url, ok(k_installer));
    EXPECT_EQ(run.updater().phase.update()->version, "v0.3.0");
    EXPECT_EQ(run.item(), "Update to 0.3.0 and restart");
    ASSERT_TRUE(desktop.tray.click("update"));
    EXPECT_EQ(run.item(), "Downloading 0.3.0\u2026");
    desktop.shell.drain();
    EXPECT_EQ(run.item(), "Installing 0.3.0\u2026");
    desktop.settle();
    EXPECT_EQ(desktop.updater.exit_code(), std::optional<int>(0));
}

TEST_F(UpdateInstallTest, TheInstallGuardRefusesAndOffersTheUpdateAgain) {
    struct Case {
        const char* name;
        bool recovery_pending;
        CapturePhase phase;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"the start-up recovery", true, CapturePhase::Idle, k_update_refused_recovery},
        {"recovery before the capture", true, CapturePhase::Preview, k_update_refused_recovery},
        {"the region overlay", false, CapturePhase::SelectingRegion, k_update_refused_capture},
        {"the countdown", false, CapturePhase::Countdown, k_update_refused_capture},
        {"a capture job", false, CapturePhase::Capturing, k_update_refused_capture},
        {"the preview", false, CapturePhase::Preview, k_update_refused_capture},
        {"an installer being started", false, CapturePhase::UpdateInstalling, k_update_refused_installing},
    };
    State& state = desktop.app.state<State>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t requests = desktop.updater.requests().size();
        ASSERT_TRUE(desktop.tray.click("update"));
        state.recovery_pending.store(c.recovery_pending);
        state.capture.lock()->phase = c.phase;
        desktop.shell.drain();
        EXPECT_EQ(run.updater().phase.kind(), UpdaterPhaseKind::Available);
        ASSERT_TRUE(run.updater().phase.update());
        EXPECT_EQ(run.updater().phase.update()->url, k_installer_url);
        EXPECT_EQ(run.item(), "Update to 0.3.0 and restart");
        EXPECT_TRUE(run.item_enabled());
        EXPECT_EQ(run.status_line(), c.refusal);
        EXPECT_EQ(run.capture_phase(), c.phase);
        EXPECT_EQ(desktop.updater.requests().size(), requests + 1);
        desktop.settle();
        EXPECT_TRUE(desktop.updater.started_installers().empty());
    }

    // With the capture closed another click downloads the installer again and starts it.
    state.recovery_pending.store(false);
    state.capture.lock()->phase = CapturePhase::Idle;
    const std::size_t requests = desktop.updater.requests().size();
    run.click_and_settle();
    EXPECT_EQ(desktop.updater.requests().size(), requests + 1);
    EXPECT_EQ(desktop.updater.started_installers().size(), 1u);
    EXPECT_EQ(desktop.updater.exit_code(), std::optional<int>(0));
}

TEST(UpdateDownloadTest, AFailedDownloadEndsFailedAndStartsNothing) {
    struct Case {
        const char* name;
        std::expected<HttpResponse, UpdaterError> answer;
        std::string signature;
        std::string status;
    };
    const std::string good = FakeUpdater::signature_of(std::string(k_installer));
    const std::vector<Case> cases = {
        {"status 404", status(404), good,
         "Error: update: Download request failed with status: 404 Not Found"},
        {"status 500", status(500), good,
         "Error: update: Download request failed with status: 500 Internal Server Error"},
        {"no answer", unreachable(k_installer_url), good,
         std::string("Error: update: error sending request for url (") + k_installer_url +
             "): connection refused"},
        {"a signature of other bytes", ok(k_installer), FakeUpdater::signature_of(std::string("other")),
         "Error: update: the signature does not match the installer"},
        {"another installer under the signature", ok("#!/bin/sh\nrm -rf ~\n"), good,
         "Error: update: the signature does not match the installer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        UpdaterDesktop one(dir.path(), {k_service});
        one.desktop.updater.answer(k_service, ok(manifest("0.3.0", "linux-x86_64", c.signature)));
        one.click_and_settle();
        one.desktop.updater.answer(k_installer_url, c.answer);
        one.click_and_settle();
        expect_failed_without_install(one, c.status);
    }
}

TEST_F(UpdateInstallTest, AFailureInTheInstallThreadEndsFailedAndCapturesWorkAgain) {
    struct Case {
        const char* name;
        bool bad_second_signature;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"the signature no longer holds", true, "Error: update: the signature does not match the installer"},
        {"the installer cannot start", false,
         "Error: update: the installer could not be started: Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        std::filesystem::create_directories(dir.path() / "save");
        Settings settings;
        settings.save_folder = dir.path() / "save";
        ASSERT_TRUE(
            save_settings(dir.path() / "config", settings, linux_backend::posix_file_ops()).has_value());
        UpdaterDesktop one(dir.path(), {k_service});
        std::vector<CaptureRequest> jobs;
        one.desktop.capture_jobs->script(
            [&](AppHandle&, CaptureRequest request) { jobs.push_back(request); });
        one.make_available();
        one.desktop.updater.answer(k_installer_url, ok(k_installer));
        if (c.bad_second_signature) {
            one.desktop.updater.fail_verification(2);
        } else {
            one.desktop.updater.fail_installer_start(
                UpdaterError{"the installer could not be started: Permission denied (os error 13)"});
        }
        one.click_and_settle();
        expect_failed_without_install(one, c.status);

        // The capture shortcut works again.
        one.desktop.shortcuts.tap(Shortcut{Modifier::Alt | Modifier::Shift, KeyCode::Digit3});
        one.desktop.settle();
        EXPECT_EQ(jobs.size(), 1u) << one.status_line();
    }
}

TEST_F(UpdateInstallTest, ACaptureShortcutWhileInstallingIsIgnored) {
    std::vector<CaptureRequest> jobs;
    desktop.capture_jobs->script([&](AppHandle&, CaptureRequest request) { jobs.push_back(request); });
    ASSERT_TRUE(desktop.tray.click("update"));
    desktop.shell.drain();
    ASSERT_EQ(run.capture_phase(), CapturePhase::UpdateInstalling);
    desktop.shortcuts.tap(Shortcut{Modifier::Alt | Modifier::Shift, KeyCode::Digit3});
    desktop.shell.drain();
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(run.capture_phase(), CapturePhase::UpdateInstalling);
}

}  // namespace
}  // namespace tavelmorn::updater_flow
