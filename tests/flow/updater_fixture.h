#pragma once

// The fake desktop of the updater flow tests: two endpoints, the fake component's key, a found
// release whose installer the fake signs, and readers of the item, the status line and the phase.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <string>

#include "app/state.h"
#include "fakes/fake_app.h"
#include "support/test_support.h"

namespace tavelmorn::updater_flow {

inline constexpr const char* k_service = "https://updates.test/api/plinthcast/update";
inline constexpr const char* k_static = "https://download.test/plinthcast/latest.json";
inline constexpr const char* k_installer_url = "https://download.test/plinthcast/tavelmorn-0.3.0.run";
inline constexpr const char* k_installer = "#!/bin/sh\necho installing\n";

// A manifest whose entry for the platform points at the installer, signed unless told otherwise.
inline std::string manifest(
    const std::string& version, const std::string& platform = "linux-x86_64",
    const std::string& signature = fakes::FakeUpdater::signature_of(std::string(k_installer))) {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{")" +
           platform + R"(":{"url":")" + k_installer_url + R"(","signature":")" + signature + R"("}}})";
}

inline std::expected<HttpResponse, UpdaterError> ok(const std::string& body) {
    return fakes::FakeUpdater::response(200, body);
}
inline std::expected<HttpResponse, UpdaterError> status(int code) {
    return fakes::FakeUpdater::response(code);
}
inline std::expected<HttpResponse, UpdaterError> unreachable(const std::string& url) {
    return std::unexpected(UpdaterError{"error sending request for url (" + url + "): connection refused"});
}

// One fake desktop started with the two endpoints, its start-up recovery finished.
struct UpdaterDesktop {
    explicit UpdaterDesktop(const std::filesystem::path& dir,
                            std::vector<std::string> endpoints = {k_service, k_static}) {
        desktop.shell.set_config_dir(dir / "config");
        desktop.shell.set_data_dir(dir / "data");
        desktop.start(UpdaterBuildSettings{std::move(endpoints), fakes::FakeUpdater::k_key});
        // The daily loop ends at the stopped clock's first sleep.
        desktop.settle();
    }

    UpdaterStatus updater() {
        auto status = desktop.app.state<State>().updater_status.lock();
        return *status;
    }
    CapturePhase capture_phase() { return desktop.app.state<State>().capture.lock()->phase; }
    std::string item() { return desktop.tray.item("update")->options.text; }
    bool item_enabled() { return desktop.tray.item("update")->options.enabled; }
    std::string status_line() { return desktop.tray.item("status")->options.text; }
    // The tooltip's last line: the whole status text, not cut.
    std::string whole_status() {
        const std::string tooltip = desktop.tray.tooltip();
        return tooltip.substr(tooltip.rfind('\n') + 1);
    }

    // A user's click with everything it starts run to its end.
    void click_and_settle() {
        ASSERT_TRUE(desktop.tray.click("update"));
        desktop.settle();
    }
    void make_available(const std::string& version = "0.3.0") {
        desktop.updater.answer(k_service, ok(manifest(version)));
        click_and_settle();
        ASSERT_EQ(updater().phase.kind(), UpdaterPhaseKind::Available);
    }

    fakes::FakeApp desktop;
};

class UpdaterFlowTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    UpdaterDesktop run{dir.path()};
    fakes::FakeApp& desktop = run.desktop;
};

}  // namespace tavelmorn::updater_flow
