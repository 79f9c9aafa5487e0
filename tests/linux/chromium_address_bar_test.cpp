// Debian's Chromium with accessibility on, read by the program's accessibility side through the
// AT-SPI backend: the address bar and the page's text. Skips, saying why, where Chromium cannot be
// started on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "desktop_session.h"
#include "platform/linux/linux_accessibility.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/posix_workers.h"
#include "support/test_support.h"
#include "text/source_window.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::ChildProcess;
using tavelmorn::testing::DesktopSession;
using tavelmorn::testing::TempDir;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;

constexpr const char* k_page = R"(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Evidence page</title></head>
<body><h1>Beweisseite für Größe</h1><p>The quick brown fox reads the contract.</p></body></html>
)";
constexpr const char* k_window_title = "Evidence page - Chromium";
constexpr ScreenArea k_whole_window{.x = 0, .y = 0, .width = 1200, .height = 800};

TEST(ChromiumAddressBar, TheProgramReadsTheAddressAndThePageText) {
    auto session = DesktopSession::start();
    ASSERT_TRUE(session.has_value()) << session.error();

    TempDir dir;
    tavelmorn::testing::write_file(dir / "page.html", k_page);
    const std::string page_path = (dir / "page.html").string();
    std::vector<std::string> argv = {"chromium",
                                     "--force-renderer-accessibility",
                                     "--user-data-dir=" + (dir / "profile").string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--password-store=basic",
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "--window-position=0,0",
                                     "--window-size=1200,800"};
    // Chromium's sandbox refuses to run as root; an ordinary user keeps it.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back("file://" + page_path);
    auto browser = ChildProcess::spawn(
        argv, tavelmorn::testing::SpawnOptions{.extra_env = {"ACCESSIBILITY_ENABLED=1"},
                                               .group = tavelmorn::testing::ProcessGroup::OwnGroup});
    if (!browser) GTEST_SKIP() << "Chromium cannot be started here: " << browser.error();

    LinuxAccessibility accessibility{TAVELMORN_ACCESSIBILITY_HELPER};
    std::optional<TopLevelWindow> window;
    tavelmorn::testing::wait_until(
        [&] {
            if (!browser->running()) return true;
            for (const TopLevelWindow& w : accessibility.top_level_windows()) {
                if (w.title == k_window_title && w.visible) window = w;
            }
            return window.has_value();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    if (!window) GTEST_SKIP() << "Chromium did not open a window with the page within 60 s";

    const LinuxSystem system;
    const A11yServices services{
        .system = system,
        .accessibility = std::make_shared<LinuxAccessibility>(TAVELMORN_ACCESSIBILITY_HELPER),
        .workers = posix_workers()};
    const A11yRequest request{.window_title = k_window_title, .area = k_whole_window, .pid = window->pid};
    // The renderer's tree reaches the bus a little after the window shows; the address bar first.
    A11yResult result;
    tavelmorn::testing::wait_until(
        [&] {
            result =
                read_a11y(services, request, std::chrono::steady_clock::now() + std::chrono::seconds(10));
            return result.url_source == "address_bar" && result.text.find("contract") != std::string::npos;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(200));

    RecordProperty("url", result.url);
    RecordProperty("a11y_text", result.text);
    EXPECT_EQ(result.url_source, "address_bar");
    EXPECT_EQ(result.url_reason, "");
    // Chromium shows a local file's address without its scheme, as it shows web addresses without
    // "https://"; the record holds what the address bar shows.
    EXPECT_THAT(result.url, AnyOf(Eq(page_path), Eq("file://" + page_path)));
    EXPECT_EQ(result.reason, "");
    EXPECT_THAT(result.text, HasSubstr("Beweisseite für Größe"));
    EXPECT_THAT(result.text, HasSubstr("The quick brown fox reads the contract."));
}

}  // namespace
}  // namespace tavelmorn::linux_backend
