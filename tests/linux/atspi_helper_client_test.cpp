// The program's side of the accessibility helper protocol, against a scripted helper: a helper that
// ends before the reading's give-up time must fail the reading instead of ending the walk as if the
// tree were finished, and one that stops answering costs the reading exactly its timeout.
#include "platform/linux/atspi_helper_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "fakes/fake_system.h"
#include "platform/linux/posix_workers.h"
#include "support/test_support.h"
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

// A source process with this executable is a browser, whose failed readings speak of its address bar.
constexpr const char* k_browser_program = "/usr/lib/chromium/chromium";

// The scripted helper's links, one per script and named after it, in a private folder: the helper
// takes its script from the name it was started by, so no reading changes the process environment,
// which a worker of an earlier reading that timed out may still be handing to its helper. Every
// reading's backend holds the folder, so it goes only once the last of their workers has ended.
class ScriptedHelpers {
  public:
    std::filesystem::path program(const std::string& script) {
        std::filesystem::path link = m_folder / script;
        if (!std::filesystem::is_symlink(link))
            std::filesystem::create_symlink(TAVELMORN_FAKE_A11Y_HELPER, link);
        return link;
    }

  private:
    tavelmorn::testing::TempDir m_folder;
};

// One window of the source process; its tree is read through the helper program. A reading's
// worker may outlive it, so each reading has a backend of its own that nothing changes.
class ThroughHelper final : public Accessibility {
  public:
    ThroughHelper(std::shared_ptr<ScriptedHelpers> helpers, std::filesystem::path program)
        : m_helpers(std::move(helpers)), m_program(std::move(program)) {}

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
        return open_helper_window(m_program, window, give_up_at);
    }

  private:
    const std::shared_ptr<ScriptedHelpers> m_helpers;
    const std::filesystem::path m_program;
};

class HelperReading : public ::testing::Test {
  protected:
    // `source_program`: the source process's executable, none when it cannot be read. The system
    // is the reading's own too, so that no reading's source changes under another.
    A11yResult read(const std::string& script, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds grace,
                    const std::optional<std::string>& source_program = std::nullopt) {
        fakes::FakeSystem system;
        if (source_program) system.image_paths[k_pid] = *source_program;
        const A11yServices services{
            .system = system,
            .accessibility = std::make_shared<ThroughHelper>(helpers, helpers->program(script)),
            .wait_grace = grace,
            .workers = posix_workers()};
        const A11yRequest request{.window_title = k_title, .area = k_area, .pid = k_pid};
        return read_a11y(services, request, std::chrono::steady_clock::now() + timeout);
    }

    std::shared_ptr<ScriptedHelpers> helpers = std::make_shared<ScriptedHelpers>();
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
    EXPECT_EQ(read("die-after=5", std::chrono::seconds(20), std::chrono::seconds(1), k_browser_program),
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
    for (const int replies : {1, 5, 9}) {
        SCOPED_TRACE(replies);
        EXPECT_EQ(read("hang-after=" + std::to_string(replies), std::chrono::milliseconds(100),
                       std::chrono::milliseconds(200), k_browser_program),
                  a11y_unavailable("timeout", "timeout"));
    }
}

}  // namespace
}  // namespace tavelmorn::linux_backend
