#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fakes/fake_accessibility.h"
#include "fakes/fake_system.h"
#include "text/source_window.h"

namespace tavelmorn {
namespace {

using fakes::fake_edit;
using fakes::fake_element;
using fakes::fake_toolbar;
using fakes::FakeAccessibility;
using fakes::FakeGate;
using fakes::FakeSystem;

// The area spans x 100 to 500 and y 100 to 400; the overlaps below are measured against it.
constexpr ScreenArea k_area{100, 100, 400, 300};
constexpr std::uint32_t k_pid = 300;

WindowCandidate candidate(std::string title, double x, double y, double w, double h) {
    return WindowCandidate{.title = std::move(title), .x = x, .y = y, .width = w, .height = h};
}

TEST(TextPickSourceWindow, AnEqualTitleWinsEvenOutsideTheArea) {
    const std::vector<WindowCandidate> candidates{
        candidate("Covers the area", 0, 0, 1000, 1000),
        candidate("Source", 2000, 2000, 100, 100),
        candidate("Source", 0, 0, 1000, 1000),
    };
    // Both windows at index 1 and 2 have the equal title, and the first of them wins although only
    // the second covers the area.
    EXPECT_EQ(pick_source_window(candidates, "Source", k_area), 1u);
}

TEST(TextPickSourceWindow, WithoutAnEqualTitleTheGreatestOverlapWinsAndTheLaterAmongEquals) {
    const std::vector<WindowCandidate> candidates{
        candidate("a", 100, 100, 200, 100),  // overlap 20000
        candidate("b", 0, 0, 200, 200),      // overlap 10000
        candidate("c", 300, 300, 200, 100),  // overlap 20000, later than a
        candidate("d", 900, 900, 50, 50),    // none
    };
    // An empty source title can't match, so the overlap decides. Windows a and c tie at 20000, and
    // the later one, at index 2, is picked.
    EXPECT_EQ(pick_source_window(candidates, "", k_area), 2u);
    EXPECT_EQ(pick_source_window(candidates, "no such title", k_area), 2u);
    // Title matching is exact: another case is another title.
    EXPECT_EQ(pick_source_window(candidates, "A", k_area), 2u);
}

TEST(TextPickSourceWindow, NoWindowOverlappingTheAreaPicksNothing) {
    EXPECT_EQ(pick_source_window({}, "x", k_area), std::nullopt);
    // The first window begins at x 500, where the area ends, so they share an edge but no surface.
    // The second has no width, and the third lies above and to the left of the area.
    const std::vector<WindowCandidate> candidates{
        candidate("touching edge", 500, 100, 100, 100),
        candidate("empty", 150, 150, 0, 100),
        candidate("", 0, 0, 10, 10),
    };
    // An empty source title never matches the empty title of a window.
    EXPECT_EQ(pick_source_window(candidates, "", k_area), std::nullopt);
}

TopLevelWindow window(std::uint64_t handle, std::uint32_t pid, bool visible, std::optional<ScreenRect> rect,
                      std::string title) {
    TopLevelWindow w;
    w.handle = handle;
    w.pid = pid;
    w.visible = visible;
    w.rect = rect;
    w.title = std::move(title);
    return w;
}

TEST(TextSourceWindowCandidates, KeepsOnlyVisibleWindowsOfTheProcessWithARectangle) {
    // The windows 2 to 5 each break exactly one condition. Window 6 has a rectangle of zero size
    // and a negative position and is kept, since only the presence of a rectangle counts at this
    // stage.
    const std::vector<TopLevelWindow> windows{
        window(1, k_pid, true, ScreenRect{10, 20, 30, 40}, "kept"),
        window(2, 0, true, ScreenRect{0, 0, 9, 9}, "no pid"),
        window(3, k_pid + 1, true, ScreenRect{0, 0, 9, 9}, "other process"),
        window(4, k_pid, false, ScreenRect{0, 0, 9, 9}, "hidden"),
        window(5, k_pid, true, std::nullopt, "no rectangle"),
        window(6, k_pid, true, ScreenRect{-5, -5, 0, 0}, "kept too"),
    };
    const SourceWindowCandidates found = source_window_candidates(windows, k_pid);
    ASSERT_EQ(found.candidates.size(), 2u);
    // The two lists run in parallel: an index picked from `candidates` is used to find the
    // window's handle in `windows`, so both must have the same length and order.
    ASSERT_EQ(found.windows.size(), 2u);
    EXPECT_EQ(found.candidates[0].title, "kept");
    EXPECT_EQ(found.candidates[0].x, 10.0);
    EXPECT_EQ(found.candidates[0].height, 40.0);
    EXPECT_EQ(found.windows[0].handle, 1u);
    EXPECT_EQ(found.windows[1].handle, 6u);
}

TEST(TextSourceWindowCandidates, ALongTitleIsCutSoItNeverEqualsTheLongerSourceTitle) {
    // The title is cut from 600 to 511 characters, while the source title is passed to the
    // comparison at full length.
    const std::string long_title(600, 't');
    const std::vector<TopLevelWindow> windows{
        window(1, k_pid, true, ScreenRect{2000, 2000, 10, 10}, long_title),
        window(2, k_pid, true, ScreenRect{100, 100, 50, 50}, "covers"),
    };
    const SourceWindowCandidates found = source_window_candidates(windows, k_pid);
    EXPECT_EQ(found.candidates[0].title.size(), 511u);
    // The full title equals no candidate, so the overlap decides for the second window. The cut
    // title in the next line does match, and wins although that window is outside the area.
    EXPECT_EQ(pick_source_window(found.candidates, long_title, k_area), 1u);
    EXPECT_EQ(pick_source_window(found.candidates, long_title.substr(0, 511), k_area), 0u);
}

// read_a11y on fakes: a process `k_pid` whose executable is `exe` and one window with a tree.
class TextReadA11y : public ::testing::Test {
  protected:
    // Some tests call this again by hand to get the window and its tree back. It does not reset
    // the elevations, the executable path, the workers or the grace, so a test must undo those
    // changes itself.
    void SetUp() override {
        accessibility->windows = {window(10, k_pid, true, ScreenRect{0, 0, 800, 600}, "Page - Browser")};
        accessibility->trees[10] =
            fake_element("Page - Browser", {0, 0, 800, 600},
                         {fake_toolbar({0, 0, 800, 40}, {fake_edit("https://example.org/", {0, 0, 600, 40})}),
                          fake_element("Body text", {150, 150, 50, 20})});
    }
    // Releases workers still blocked on the gate, so that they can end instead of waiting forever.
    void TearDown() override { gate->open(); }

    void set_exe(std::string path) { system.image_paths[k_pid] = std::move(path); }

    A11yResult read(std::chrono::milliseconds timeout = std::chrono::hours(1)) {
        // Built anew on each call, so that a test can change `grace`, `workers` or the fakes
        // between two reads.
        const A11yServices services{
            .system = system, .accessibility = accessibility, .wait_grace = grace, .workers = workers};
        const A11yRequest request{.window_title = title, .area = k_area, .pid = k_pid};
        return read_a11y(services, request, std::chrono::steady_clock::now() + timeout);
    }

    FakeSystem system;
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::string title = "Page - Browser";
    std::chrono::milliseconds grace = a11y_wait_grace;
    fakes::DroppingWorkers workers;
    // Shared with the hanging threads, which wake up after the test has ended.
    std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();
};

TEST_F(TextReadA11y, AnswersWhatTheWorkerReadFromThePickedWindow) {
    set_exe("/usr/lib/chromium/chromium");
    const A11yResult result = read();
    // The fields are, in order, text, reason, URL, URL source and URL reason. The tool bar lies
    // above the area, so the address appears as the URL but not in the text.
    EXPECT_EQ(result,
              (A11yResult{"Page - Browser Body text", "", "https://example.org/", "address_bar", ""}));
    EXPECT_EQ(accessibility->last_opened_handle.load(), 10u);
}

TEST_F(TextReadA11y, AnUnreadableExecutableIsNotABrowser) {
    const A11yResult result = read();  // no image path for the pid
    EXPECT_EQ(result.url_reason, "not_browser");
    EXPECT_EQ(result.url_source, "none");
    EXPECT_EQ(result.text, "Page - Browser Body text");
}

// One row of the elevation table. An empty `target` means that the process could not be opened,
// which is a different case from Elevation::CannotTell.
struct ElevationCase {
    const char* label;
    Elevation own;
    std::optional<Elevation> target;
    bool browser;
    const char* reason;
    const char* url_reason;
};

TEST_F(TextReadA11y, RefusesAnElevatedSourceOnlyWhenThisProgramIsNotElevated) {
    // An unknown elevation is taken pessimistically on both sides: a target that can't be told
    // counts as elevated, and this program counts as not elevated. A target that can't be opened
    // is not refused. If the source is not a browser, the URL reason stays "not_browser" even when
    // the text is refused.
    const ElevationCase cases[] = {
        {"target elevated, browser", Elevation::NotElevated, Elevation::Elevated, true, "target_elevated",
         "target_elevated"},
        {"target elevated, not a browser", Elevation::NotElevated, Elevation::Elevated, false,
         "target_elevated", "not_browser"},
        {"target cannot be told", Elevation::NotElevated, Elevation::CannotTell, true, "target_elevated",
         "target_elevated"},
        {"own cannot be told, target elevated", Elevation::CannotTell, Elevation::Elevated, true,
         "target_elevated", "target_elevated"},
        {"target cannot be opened", Elevation::NotElevated, std::nullopt, true, "", ""},
        {"target not elevated", Elevation::NotElevated, Elevation::NotElevated, true, "", ""},
        {"this program elevated", Elevation::Elevated, Elevation::Elevated, true, "", ""},
    };
    for (const ElevationCase& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        accessibility->own_elevation = c.own;
        accessibility->elevations[k_pid] = c.target;
        // The counters live in the fixture and would otherwise add up over the rows.
        accessibility->window_enumerations = 0;
        accessibility->elevation_queries = 0;
        system.image_paths.clear();
        if (c.browser) set_exe("/opt/google/chrome/chrome");
        const A11yResult result = read();
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.url_reason, c.url_reason);
        // The string_view makes this a comparison of characters; two const char pointers would be
        // compared by address.
        if (std::string_view(c.reason) == "target_elevated") {
            EXPECT_EQ(result, a11y_unavailable(c.reason, c.url_reason));
            // The refusal comes before any window is listed, so nothing of an elevated process is
            // looked at.
            EXPECT_EQ(accessibility->window_enumerations.load(), 0);
        }
        // An elevated program may read any source, so the target is not queried at all; in the
        // other rows one query is enough.
        EXPECT_EQ(accessibility->elevation_queries.load(), c.own == Elevation::Elevated ? 0 : 1);
    }
}

TEST_F(TextReadA11y, AProcessWithOnlyHiddenWindowsHasNoSourceWindow) {
    accessibility->windows[0].visible = false;
    set_exe("/usr/lib/firefox-esr/firefox-esr");
    EXPECT_EQ(read(), a11y_unavailable("no_source_window", "address_bar_unreadable"));
    set_exe("/usr/bin/gedit");
    EXPECT_EQ(read(), a11y_unavailable("no_source_window", "not_browser"));
    // Without a picked window there is nothing to open, so both reads must end before the
    // accessibility tree is touched.
    EXPECT_EQ(accessibility->tree_openings.load(), 0);
}

TEST_F(TextReadA11y, ASetUpFailureOrAWorkerThatDiesIsFailed) {
    set_exe("/usr/lib/chromium/chromium");
    // The window is still listed and picked, but opening its tree fails, and read_a11y turns that
    // error into the reason "failed".
    accessibility->trees.clear();
    EXPECT_EQ(read(), a11y_unavailable("failed", "address_bar_unreadable"));

    // Brings the tree back, so that the dropped worker is the only cause of the next failure.
    SetUp();
    workers.drop = [](int) { return true; };  // the worker ends without ever answering
    EXPECT_EQ(read(), a11y_unavailable("failed", "address_bar_unreadable"));
    system.image_paths.clear();
    EXPECT_EQ(read(), a11y_unavailable("failed", "not_browser"));
}

TEST_F(TextReadA11y, AHangingWorkerGivesTimeoutAtTheDeadlinePlusTheGrace) {
    set_exe("/usr/lib/chromium/chromium");
    // The worker blocks here before it can answer. The lambda holds its own shared pointer to the
    // gate, because the thread may wake up after the fixture is gone.
    accessibility->on_window_element = [gate = gate] { gate->wait(); };
    grace = std::chrono::milliseconds(150);
    const auto start = std::chrono::steady_clock::now();
    const A11yResult result = read(std::chrono::milliseconds(50));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, a11y_unavailable("timeout", "timeout"));
    // The wait lasts for the 50 ms timeout plus the 150 ms grace. The upper bound is generous so
    // that a slow machine doesn't fail the test, yet it still catches a wait that has no end.
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));

    system.image_paths.clear();
    // The gate is still closed, so this worker hangs as well. With no time before the deadline
    // only the grace is waited for, and a non-browser keeps its own URL reason.
    EXPECT_EQ(read(std::chrono::milliseconds(0)), a11y_unavailable("timeout", "not_browser"));
}

TEST_F(TextReadA11y, ATreeLostPartWayIsFailedAndOneGivenUpOnIsATimeout) {
    set_exe("/usr/lib/chromium/chromium");
    // The body text is read, then the platform's reader ends: the text must not come out as whole.
    accessibility->trees[10]->children[1]->on_read = [link = accessibility->link] {
        link->store(TreeLink::Lost);
    };
    EXPECT_EQ(read(), a11y_unavailable("failed", "address_bar_unreadable"));

    accessibility->link->store(TreeLink::Answering);
    accessibility->trees[10]->children[1]->on_read = [link = accessibility->link] {
        link->store(TreeLink::GivenUp);
    };
    EXPECT_EQ(read(), a11y_unavailable("timeout", "timeout"));

    // A set-up that the backend ended at the give-up time is a timeout as well, even when its answer
    // reaches the reading before the reading's own wait ends.
    accessibility->trees.clear();
    accessibility->set_up_gives_up = true;
    EXPECT_EQ(read(), a11y_unavailable("timeout", "timeout"));
}

TEST_F(TextReadA11y, AWorkerThatAnswersWithinTheGraceIsStillHeard) {
    set_exe("/usr/lib/chromium/chromium");
    // The deadline has passed before the worker starts; it still answers (with the searches stopped).
    const A11yResult result = read(std::chrono::milliseconds(0));
    EXPECT_EQ(result, (A11yResult{"", "timeout", "", "none", "timeout"}));
}

}  // namespace
}  // namespace tavelmorn
