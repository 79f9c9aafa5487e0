// The AT-SPI backend for real: a small GTK window on a private Xvfb display and D-Bus session, read
// through the X window list, AT-SPI elements and the program's own reading logic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "platform/linux/atspi_element.h"
#include "platform/linux/linux_accessibility.h"
#include "platform/linux/linux_screen_capture.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/posix_workers.h"
#include "text/a11y_reader.h"
#include "text/source_window.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::ChildProcess;
using tavelmorn::testing::DesktopSession;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* k_title = "Tavelmorn accessibility test";
constexpr const char* k_second_title = "Second window";
constexpr const char* k_url = "https://evidence.example/case/4711?tab=files";

// The window sits at (100, 100), 800 x 480; this area holds its tool bar and the upper labels and the
// password entry, not the footer label at (700, 520).
constexpr ScreenArea k_area{.x = 100, .y = 100, .width = 500, .height = 300};

ReadDeadline far_deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(20);
}

struct Found {
    std::unique_ptr<A11yElement> element;
    std::optional<std::string> name;
};

// Depth first: every element of the tree for which `pick` holds.
void collect(A11yElement& element, const std::function<bool(A11yElement&)>& pick,
             std::vector<std::unique_ptr<A11yElement>>& out) {
    for (std::unique_ptr<A11yElement>& child : element.children()) {
        collect(*child, pick, out);
        if (pick(*child)) out.push_back(std::move(child));
    }
}

class AtspiDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto session = DesktopSession::start();
        if (!session) {
            s_setup_error = session.error();
            return;
        }
        s_session = std::move(*session);
        auto window = tavelmorn::testing::start_a11y_test_window({"--second", k_second_title});
        if (!window) {
            s_setup_error = window.error();
            return;
        }
        s_window.emplace(std::move(*window));
    }
    static void TearDownTestSuite() {
        s_window.reset();
        s_session.reset();
    }
    void SetUp() override { ASSERT_EQ(s_setup_error, "") << "the desktop could not be set up"; }

    // The test program's X window with this title; it appears in AT-SPI shortly after it maps.
    std::optional<TopLevelWindow> window_titled(const std::string& title) {
        for (const TopLevelWindow& w : m_accessibility.top_level_windows()) {
            if (w.title == title && w.pid == static_cast<std::uint32_t>(s_window->pid())) return w;
        }
        return std::nullopt;
    }

    std::unique_ptr<A11yElement> element_of(const std::string& title) {
        std::optional<TopLevelWindow> window = window_titled(title);
        if (!window) return nullptr;
        std::unique_ptr<A11yElement> element;
        tavelmorn::testing::wait_until(
            [&] {
                auto made = m_accessibility.window_element(*window, far_deadline());
                if (made) element = std::move(*made);
                return element != nullptr;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(50));
        return element;
    }

    static inline std::unique_ptr<DesktopSession> s_session;
    static inline std::optional<ChildProcess> s_window;
    static inline std::string s_setup_error;
    LinuxAccessibility m_accessibility{TAVELMORN_ACCESSIBILITY_HELPER};
};

TEST_F(AtspiDesktop, TheWindowListHasBothWindowsWithPidTitleVisibilityAndRectangle) {
    const std::optional<TopLevelWindow> main = window_titled(k_title);
    ASSERT_TRUE(main.has_value());
    EXPECT_NE(main->handle, 0u);
    EXPECT_TRUE(main->visible);
    ASSERT_TRUE(main->rect.has_value());
    EXPECT_EQ(main->rect->x, 100);
    EXPECT_EQ(main->rect->y, 100);
    EXPECT_EQ(main->rect->width, 800);
    EXPECT_EQ(main->rect->height, 480);

    const std::optional<TopLevelWindow> second = window_titled(k_second_title);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->rect.has_value());
    EXPECT_EQ(second->rect->x, 1000);
    EXPECT_EQ(second->rect->y, 600);
    EXPECT_NE(second->handle, main->handle);
}

TEST_F(AtspiDesktop, EachWindowGivesTheFrameWithItsTitle) {
    for (const char* title : {k_title, k_second_title}) {
        SCOPED_TRACE(title);
        std::unique_ptr<A11yElement> frame = element_of(title);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->name(), title);
        const std::optional<TopLevelWindow> window = window_titled(title);
        const std::optional<ScreenRect> box = frame->bounding_rect();
        ASSERT_TRUE(box.has_value() && window && window->rect);
        EXPECT_EQ(box->x, window->rect->x);
        EXPECT_EQ(box->y, window->rect->y);
        EXPECT_EQ(box->width, window->rect->width);
    }
}

TEST_F(AtspiDesktop, ElementsAnswerControlTypesValuesPasswordsAndScreenBoxes) {
    std::unique_ptr<A11yElement> frame = element_of(k_title);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->control_type(), ControlType::Other);
    EXPECT_EQ(frame->is_password(), false);

    std::vector<std::unique_ptr<A11yElement>> toolbars;
    collect(
        *frame, [](A11yElement& e) { return e.control_type() == ControlType::ToolBar; }, toolbars);
    ASSERT_EQ(toolbars.size(), 1u);

    std::vector<std::unique_ptr<A11yElement>> edits;
    collect(
        *frame, [](A11yElement& e) { return e.control_type() == ControlType::Edit; }, edits);
    ASSERT_EQ(edits.size(), 2u);  // the address entry and the password entry
    int passwords = 0;
    bool address_seen = false;
    for (auto& edit : edits) {
        if (edit->is_password() == true) {
            ++passwords;
        } else {
            EXPECT_EQ(edit->value(), k_url);
            address_seen = true;
        }
    }
    EXPECT_EQ(passwords, 1);
    EXPECT_TRUE(address_seen);

    std::vector<std::unique_ptr<A11yElement>> labels;
    collect(
        *frame, [](A11yElement& e) { return e.name() == "Straße zum Beweis 12"; }, labels);
    ASSERT_EQ(labels.size(), 1u);
    const std::optional<ScreenRect> box = labels[0]->bounding_rect();
    ASSERT_TRUE(box.has_value());
    // Placed at (20, 30) of the area below the 50 px tool bar, in a window at (100, 100).
    EXPECT_EQ(box->x, 120);
    EXPECT_EQ(box->y, 180);
    EXPECT_GT(box->width, 0);
    EXPECT_TRUE(labels[0]->children().empty());
}

TEST_F(AtspiDesktop, TheProgramsWindowReadGivesTheAddressBarAndTheAreaText) {
    const std::optional<TopLevelWindow> window = window_titled(k_title);
    ASSERT_TRUE(window.has_value());
    ASSERT_NE(element_of(k_title), nullptr);  // registered on the bus by now

    auto result = a11y_read_window(m_accessibility, *window, BrowserKind::Chromium, k_area, far_deadline(),
                                   far_deadline());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->url, k_url);
    EXPECT_EQ(result->url_source, "address_bar");
    EXPECT_EQ(result->url_reason, "");
    EXPECT_EQ(result->reason, "");
    // The frame's own name first, then the tool bar's entry, then the labels in tree order with their
    // white space collapsed; neither the password nor the label outside the area.
    EXPECT_EQ(result->text,
              std::string(k_title) + " " + k_url + " Straße zum Beweis 12 Caption inside the area");
    EXPECT_THAT(result->text, Not(HasSubstr("hunter2")));
    EXPECT_THAT(result->text, Not(HasSubstr("Far away")));
}

TEST_F(AtspiDesktop, ReadingsOnSeveralThreadsAtOnceAllGetTheWholeAnswer) {
    // Readings of overlapping captures run on worker threads of their own, and a hung one may still
    // be reading when the next starts.
    const std::optional<TopLevelWindow> window = window_titled(k_title);
    ASSERT_TRUE(window.has_value());
    ASSERT_NE(element_of(k_title), nullptr);
    std::vector<std::expected<A11yResult, A11yError>> results(4, std::unexpected(A11yError{"not run"}));
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                result = a11y_read_window(m_accessibility, *window, BrowserKind::Chromium, k_area,
                                          far_deadline(), far_deadline());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->url, k_url);
        EXPECT_THAT(result->text, HasSubstr("Caption inside the area"));
    }
}

TEST_F(AtspiDesktop, AWholeReadingOfANonBrowserWindowFindsItByTitleAndReadsItsArea) {
    ASSERT_NE(element_of(k_title), nullptr);
    const LinuxSystem system;
    const A11yServices services{
        .system = system,
        .accessibility = std::make_shared<LinuxAccessibility>(TAVELMORN_ACCESSIBILITY_HELPER),
        .workers = posix_workers()};
    const A11yRequest request{
        .window_title = k_title, .area = k_area, .pid = static_cast<std::uint32_t>(s_window->pid())};
    const A11yResult result = read_a11y(services, request, far_deadline());
    EXPECT_EQ(result.reason, "");
    EXPECT_EQ(result.url, "");
    EXPECT_EQ(result.url_source, "none");
    EXPECT_EQ(result.url_reason, "not_browser");
    EXPECT_THAT(result.text, HasSubstr("Straße zum Beweis 12"));

    // The second window is picked by its title although the area lies over the first one.
    const A11yRequest second{.window_title = k_second_title, .area = k_area, .pid = request.pid};
    const A11yResult other = read_a11y(services, second, far_deadline());
    EXPECT_EQ(other.reason, "no_text_in_area");
    EXPECT_EQ(other.text, "");
}

// Older toolkits name a window only through WM_NAME, in Latin-1 (STRING), in COMPOUND_TEXT or in
// UTF-8. The window list must read such a title as the capture does, or the source window is not
// found by its title.
TEST_F(AtspiDesktop, AWindowNamedOnlyByWmNameHasTheTitleTheCaptureReads) {
    struct Named {
        xcb_atom_t type;
        std::string bytes;
        std::string title;
    };
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::string_view(name).size()), name),
            nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    const xcb_atom_t utf8_string = atom("UTF8_STRING");
    const xcb_atom_t net_wm_pid = atom("_NET_WM_PID");
    const xcb_atom_t compound_text = atom("COMPOUND_TEXT");
    const std::vector<Named> names{
        {XCB_ATOM_STRING,
         "Gr\xf6\xdf"
         "e Latin-1",
         "Größe Latin-1"},
        {utf8_string, "Größe UTF-8 \xe2\x80\x93 Beweis", "Größe UTF-8 – Beweis"},
        // Latin-1 in its right half unless an escape designates another set there (ESC - F: Greek);
        // only a real conversion gets both right.
        {compound_text,
         "Gr\xf6\xdf"
         "e COMPOUND_TEXT",
         "Größe COMPOUND_TEXT"},
        {compound_text, "\x1b\x2d\x46\xe1\xe2\xe3 COMPOUND_TEXT", "αβγ COMPOUND_TEXT"},
    };
    const auto pid = static_cast<std::uint32_t>(::getpid());
    std::vector<xcb_window_t> made;
    for (const Named& name : names) {
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 20, 20, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, name.type, 8,
                            static_cast<std::uint32_t>(name.bytes.size()), name.bytes.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, net_wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, window);
        made.push_back(window);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // all of it has arrived

    const std::vector<TopLevelWindow> windows = m_accessibility.top_level_windows();
    const auto capture = LinuxScreenCapture::create();
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].title);
        const auto it = std::ranges::find(windows, std::uint64_t{made[i]}, &TopLevelWindow::handle);
        ASSERT_NE(it, windows.end());
        EXPECT_EQ(it->pid, pid);
        EXPECT_TRUE(it->visible);
        EXPECT_EQ(it->title, names[i].title);
        ASSERT_TRUE(capture.has_value()) << capture.error();
        EXPECT_EQ((*capture)->window_title(made[i]).value_or("(unreadable)"), it->title);
    }
    xcb_disconnect(c);
}

TEST_F(AtspiDesktop, ElevationIsTheEffectiveUidOfEachProcess) {
    const Elevation expected = ::geteuid() == 0 ? Elevation::Elevated : Elevation::NotElevated;
    EXPECT_EQ(m_accessibility.this_process_elevation(), expected);
    // The window runs as this test's user.
    EXPECT_EQ(m_accessibility.process_elevation(static_cast<std::uint32_t>(s_window->pid())), expected);
    // A process that does not exist cannot be asked.
    EXPECT_EQ(m_accessibility.process_elevation(0), std::nullopt);
    EXPECT_EQ(m_accessibility.process_elevation(0x3ffffff0u), std::nullopt);
}

TEST_F(AtspiDesktop, AnApplicationThatEndsLeavesElementsThatAnswerNothing) {
    auto gone = tavelmorn::testing::start_a11y_test_window(
        {"--title", "Short-lived window", "--x", "50", "--y", "50"});
    ASSERT_TRUE(gone.has_value()) << gone.error();
    std::optional<TopLevelWindow> window;
    for (const TopLevelWindow& w : m_accessibility.top_level_windows()) {
        if (w.pid == static_cast<std::uint32_t>(gone->pid())) window = w;
    }
    ASSERT_TRUE(window.has_value());
    std::unique_ptr<A11yElement> frame;
    ASSERT_TRUE(tavelmorn::testing::wait_until(
        [&] {
            auto made = m_accessibility.window_element(*window, far_deadline());
            if (made) frame = std::move(*made);
            return frame != nullptr;
        },
        std::chrono::seconds(10)));
    std::vector<std::unique_ptr<A11yElement>> children = frame->children();
    ASSERT_FALSE(children.empty());
    gone->stop();

    EXPECT_EQ(frame->name(), std::nullopt);
    EXPECT_EQ(frame->bounding_rect(), std::nullopt);
    EXPECT_EQ(frame->control_type(), std::nullopt);
    EXPECT_TRUE(frame->children().empty());
    EXPECT_EQ(children[0]->value(), std::nullopt);
    // Its window is gone from the list, and asking for it now is a set-up failure, not a crash.
    for (const TopLevelWindow& w : m_accessibility.top_level_windows()) EXPECT_NE(w.handle, window->handle);
    EXPECT_FALSE(m_accessibility.window_element(*window, far_deadline()).has_value());
}

TEST(AtspiRoles, EntriesPasswordsAndEditableSingleLineTextsAreEdits) {
    struct Case {
        AtspiRole role;
        bool editable;
        bool single_line;
        ControlType expected;
    };
    const std::vector<Case> cases = {
        {ATSPI_ROLE_TOOL_BAR, false, false, ControlType::ToolBar},
        {ATSPI_ROLE_ENTRY, true, true, ControlType::Edit},
        {ATSPI_ROLE_PASSWORD_TEXT, true, true, ControlType::Edit},
        {ATSPI_ROLE_TEXT, true, true, ControlType::Edit},
        {ATSPI_ROLE_TEXT, true, false, ControlType::Other},  // a multi-line text view
        {ATSPI_ROLE_TEXT, false, true, ControlType::Other},  // read-only text
        {ATSPI_ROLE_LABEL, false, false, ControlType::Other},
        {ATSPI_ROLE_FRAME, false, false, ControlType::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(control_type_of(c.role, c.editable, c.single_line), c.expected) << static_cast<int>(c.role);
    }
}

TEST(ProcElevation, TheEffectiveUidOfTheStatusTextDecides) {
    struct Case {
        const char* status;
        Elevation expected;
    };
    const std::vector<Case> cases = {
        {"Name:\tbash\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n", Elevation::NotElevated},
        {"Name:\tsudo\nUid:\t1000\t0\t0\t0\n", Elevation::Elevated},  // set-uid root
        {"Uid:\t0\t1000\t1000\t1000\n", Elevation::NotElevated},      // root that dropped its rights
        {"Uid:\t0\t0\t0\t0\n", Elevation::Elevated},
        {"Name:\tx\nGid:\t0\t0\t0\t0\n", Elevation::CannotTell},
        {"Uid:\tfoo\n", Elevation::CannotTell},
        {"", Elevation::CannotTell},
    };
    for (const Case& c : cases) EXPECT_EQ(elevation_from_proc_status(c.status), c.expected) << c.status;
}

TEST_F(AtspiDesktop, AnApplicationThatStopsAnsweringCostsTheReadingOnlyUntilItsGiveUpTime) {
    auto stopped = tavelmorn::testing::start_a11y_test_window(
        {"--title", "Window that stops answering", "--x", "60", "--y", "60"});
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    std::optional<TopLevelWindow> window;
    ASSERT_TRUE(tavelmorn::testing::wait_until(
        [&] {
            for (const TopLevelWindow& w : m_accessibility.top_level_windows()) {
                if (w.pid == static_cast<std::uint32_t>(stopped->pid())) window = w;
            }
            return window.has_value();
        },
        std::chrono::seconds(10)));
    std::vector<std::unique_ptr<A11yElement>> edits;
    std::unique_ptr<A11yElement> frame;
    ASSERT_TRUE(tavelmorn::testing::wait_until(
        [&] {
            auto made = m_accessibility.window_element(
                *window, std::chrono::steady_clock::now() + std::chrono::seconds(3));
            if (!made) return false;
            frame = std::move(*made);
            edits.clear();
            collect(
                *frame, [](A11yElement& e) { return e.control_type() == ControlType::Edit; }, edits);
            return !edits.empty();
        },
        std::chrono::seconds(10)));

    // A stopped application never answers; libatspi alone would wait up to its own 25 s timeout.
    stopped->send_signal(SIGSTOP);
    const auto asked_at = std::chrono::steady_clock::now();
    EXPECT_EQ(edits[0]->value(), std::nullopt);
    const auto waited = std::chrono::steady_clock::now() - asked_at;
    // Once the reading has given up, every read answers at once, and so does the release.
    EXPECT_EQ(frame->name(), std::nullopt);
    EXPECT_TRUE(frame->children().empty());
    edits.clear();
    frame.reset();
    std::cout << "a read of the stopped application returned after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
    stopped->send_signal(SIGCONT);

    // Another reading of a window that answers is not held up by any of it.
    EXPECT_NE(element_of(k_title), nullptr);
}

}  // namespace
}  // namespace tavelmorn::linux_backend
