// The program's side of the accessibility helper protocol, against a scripted helper: a helper that
// ends before the reading's give-up time must fail the reading instead of ending the walk as if the
// tree were finished, and one that stops answering costs the reading exactly its timeout.
#include "platform/linux/atspi_helper_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "fakes/fake_system.h"
#include "platform/linux/posix_workers.h"
#include "text/source_window.h"

namespace tavelmorn {
// Failures name the fields instead of dumping the bytes.
void PrintTo(const A11yResult& r, std::ostream* out) {
    *out << "{text \"" << r.text << "\", reason \"" << r.reason << "\", url \"" << r.url
         << "\", url_source \"" << r.url_source << "\", url_reason \"" << r.url_reason << "\"}";
}
}  // namespace tavelmorn

namespace tavelmorn::linux_backend {
namespace {

constexpr std::uint32_t k_pid = 4711;
constexpr const char* k_title = "Fake window";
constexpr ScreenArea k_area{.x = 0, .y = 0, .width = 1000, .height = 800};
constexpr const char* k_whole_text = "first words second words third words fourth words fifth words";

// One window of the source process; its tree is read through the helper program.
class ThroughHelper final : public Accessibility {
  public:
    Elevation this_process_elevation() override { return Elevation::NotElevated; }
    std::optional<Elevation> process_elevation(std::uint32_t) override { return Elevation::NotElevated; }
    std::vector<TopLevelWindow> top_level_windows() override {
        return {TopLevelWindow{.handle = 0x2a00007,
                               .pid = k_pid,
                               .visible = true,
                               .rect = ScreenRect{0, 0, 1000, 800},
                               .title = k_title}};
    }
    std::expected<std::unique_ptr<A11yElement>, A11yError> window_element(
        const TopLevelWindow& window, std::chrono::steady_clock::time_point give_up_at) override {
        return open_helper_window(TAVELMORN_FAKE_A11Y_HELPER, window, give_up_at);
    }
};

class HelperReading : public ::testing::Test {
  protected:
    void TearDown() override { ::unsetenv("TAVELMORN_FAKE_A11Y_HELPER"); }

    A11yResult read(const std::string& script, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds grace) {
        ::setenv("TAVELMORN_FAKE_A11Y_HELPER", script.c_str(), 1);
        const A11yServices services{.system = system,
                                    .accessibility = accessibility,
                                    .wait_grace = grace,
                                    .workers = posix_workers()};
        const A11yRequest request{.window_title = k_title, .area = k_area, .pid = k_pid};
        return read_a11y(services, request, std::chrono::steady_clock::now() + timeout);
    }

    fakes::FakeSystem system;
    std::shared_ptr<ThroughHelper> accessibility = std::make_shared<ThroughHelper>();
};

TEST_F(HelperReading, AHelperThatAnswersGivesTheWholeText) {
    const A11yResult result = read("answer", std::chrono::seconds(20), std::chrono::seconds(1));
    EXPECT_EQ(result.reason, "");
    EXPECT_EQ(result.text, k_whole_text);
}

// Five replies take the walk through the window's own box, password flag, type and name; then the
// helper is gone. What was read is "first words", which must not come out as the area's whole text.
TEST_F(HelperReading, AHelperThatEndsPartWayFailsTheReadingWithNoText) {
    for (const int replies : {0, 1, 2, 5, 6, 9, 14}) {
        SCOPED_TRACE(replies);
        const A11yResult result =
            read("die-after=" + std::to_string(replies), std::chrono::seconds(20), std::chrono::seconds(1));
        EXPECT_EQ(result, a11y_unavailable("failed", "not_browser"));
    }
    system.image_paths[k_pid] = "/usr/lib/chromium/chromium";
    EXPECT_EQ(read("die-after=5", std::chrono::seconds(20), std::chrono::seconds(1)),
              a11y_unavailable("failed", "address_bar_unreadable"));
}

// A helper that never answers the opening is ended at the give-up time, and the reading's own wait
// ends then too: either way round it is a timeout, never a failure. A grace longer than the default
// and one far shorter both hold; the short one is run many times, as its two ends meet every time.
TEST_F(HelperReading, AHelperThatNeverAnswersIsATimeoutWhateverTheGrace) {
    EXPECT_EQ(read("hang-after=0", std::chrono::milliseconds(100), std::chrono::milliseconds(1500)),
              a11y_unavailable("timeout", "not_browser"));
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(read("hang-after=0", std::chrono::milliseconds(10), std::chrono::milliseconds(40)),
                  a11y_unavailable("timeout", "not_browser"));
    }
}

TEST_F(HelperReading, AHelperThatStopsAnsweringPartWayIsATimeout) {
    system.image_paths[k_pid] = "/usr/lib/chromium/chromium";
    for (const int replies : {1, 5, 9}) {
        SCOPED_TRACE(replies);
        EXPECT_EQ(read("hang-after=" + std::to_string(replies), std::chrono::milliseconds(100),
                       std::chrono::milliseconds(200)),
                  a11y_unavailable("timeout", "timeout"));
    }
}

}  // namespace
}  // namespace tavelmorn::linux_backend
