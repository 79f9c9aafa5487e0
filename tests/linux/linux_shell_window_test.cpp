// The GTK shell for real, on a private Xvfb display split into two monitors: windows built with
// their options land where and how they were asked for, window events and the exit rule, posts to
// the main thread, and the desktop facts (monitors, cursor, scale). Each scenario runs the loop on
// the test's thread and drives the shell from a worker thread, as the program's own threads do.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "config/app_config.h"
#include "desktop_session.h"
#include "fakes/fake_app.h"
#include "platform/linux/linux_shell.h"
#include "support/test_support.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::ChildProcess;
using tavelmorn::testing::process_desktop;
using tavelmorn::testing::wait_until;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Longer than any single wait in the tests below, the longest of which is 20 s, so one failed wait
// can report itself before the watchdog steps in.
constexpr auto k_scenario_limit = 30s;

// The wait is bounded: a command still running after ten seconds makes the result false, as does
// one that could not be started.
bool run_command(const std::vector<std::string>& argv) {
    auto child = ChildProcess::spawn(argv);
    if (!child) return false;
    return wait_until([&] { return !child->running(); }, 10s);
}

// The test's own X connection, for looking at what the shell made.
class XView {
  public:
    // A null name makes Xlib take the display from the DISPLAY variable. The fixture holds an
    // XView as a member, so this runs before SetUp, and the pointer stays null when no display can
    // be opened.
    XView() : m_display(XOpenDisplay(nullptr)) {}
    ~XView() {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    Display* display() const { return m_display; }

    // Looks through the direct children of the root window, where top-level windows sit as long as
    // no window manager puts them into frames. The whole title has to match and the first match
    // wins, so windows alive at the same time need different titles.
    std::optional<Window> find(const std::string& title) {
        Window root = DefaultRootWindow(m_display);
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        std::optional<Window> found;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count)) return found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            // XFetchName returns zero for a window without a name; such windows are passed over.
            // The name belongs to Xlib and is freed on every pass, match or not.
            if (XFetchName(m_display, children[i], &name) && name != nullptr) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // The position is relative to the parent, which is the root for windows from find(), so these
    // are screen pixels. The defaulted comparison lets a test wait for position, size and map
    // state in one go.
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        bool mapped = false;
        bool operator==(const Geometry&) const = default;
    };
    std::optional<Geometry> geometry(const std::string& title) {
        auto window = find(title);
        if (!window) return std::nullopt;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m_display, *window, &a)) return std::nullopt;
        // IsViewable means that the window and all its ancestors are mapped; a window that exists
        // but is hidden gives mapped = false.
        return Geometry{a.x, a.y, a.width, a.height, a.map_state == IsViewable};
    }

    // Returns the names of the atoms in a property, up to 64 of them. A property that is absent or
    // of another type gives an empty list, not an error.
    std::vector<std::string> atoms(Window window, const char* property) {
        std::vector<std::string> out;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 64, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            // Xlib hands out 32-bit property items as an array of long, whatever the width of long
            // is. Atom is an unsigned long, so the cast steps through the items correctly on
            // 64-bit systems too.
            auto* list = reinterpret_cast<Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                char* name = XGetAtomName(m_display, list[i]);
                out.emplace_back(name);
                XFree(name);
            }
            XFree(data);
        }
        return out;
    }

    // The decorations field of _MOTIF_WM_HINTS; none when the window carries no hints.
    std::optional<long> motif_decorations(Window window) {
        Atom hints = XInternAtom(m_display, "_MOTIF_WM_HINTS", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<long> out;
        if (XGetWindowProperty(m_display, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr && count >= 3) {
            auto* fields = reinterpret_cast<long*>(data);
            // Field 0 holds the flags, and its bit with the value 2 says that field 2, the
            // decorations, is meant. Without that bit the result stays empty, so 0 stands for
            // decorations that were switched off explicitly.
            if (fields[0] & 2) out = fields[2];
        }
        if (data != nullptr) XFree(data);
        return out;
    }

    // Gives the input hint of WM_HINTS. Empty means that the window has no hints or leaves this
    // one unset, which is not the same as refusing input.
    std::optional<bool> accepts_input(Window window) {
        XWMHints* hints = XGetWMHints(m_display, window);
        if (hints == nullptr) return std::nullopt;
        std::optional<bool> out;
        if (hints->flags & InputHint) out = hints->input != False;
        XFree(hints);
        return out;
    }

    // Replaces the whole resource text on the root window, where Xft.dpi is found. XSync waits
    // until the server has handled the change; without it the shell, on another connection, could
    // still read the old text.
    void set_resources(const std::string& text) {
        XChangeProperty(m_display, DefaultRootWindow(m_display),
                        XInternAtom(m_display, "RESOURCE_MANAGER", False), XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        XSync(m_display, False);
    }

    void warp_pointer(int x, int y) {
        // With no source window the move is unconditional, and the root as destination makes x and
        // y screen coordinates. The sync serves the same purpose as in set_resources.
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
        XSync(m_display, False);
    }

  private:
    Display* m_display;
};

// Ends a scenario that hangs: the loop is asked to end with code 124.
class Watchdog {
  public:
    // The thread sleeps on the condition variable until the destructor stops it or the limit
    // passes. It keeps a reference to the shell, so the shell has to outlive the watchdog.
    explicit Watchdog(Shell& shell)
        : m_thread([this, &shell] {
              std::unique_lock lock(m_mutex);
              // The predicate covers both a spurious wake-up and a stop that was set before the
              // thread got as far as waiting.
              if (!m_cv.wait_for(lock, k_scenario_limit, [this] { return m_stop; })) {
                  // Set before the exit request, so that whoever sees the loop end because of it
                  // also finds fired() true.
                  m_fired = true;
                  shell.request_exit(124);
              }
          }) {}
    ~Watchdog() {
        {
            // The flag changes under the lock; otherwise the notification could fall between the
            // thread's check of the predicate and its sleep, and the join would take the rest of
            // the 30 seconds.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    bool fired() const { return m_fired; }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    // Atomic because fired() reads it without the lock while the thread may still be running.
    std::atomic<bool> m_fired{false};
    // Has to stay the last member: the thread starts during construction and uses the mutex, the
    // condition variable and both flags, which must exist by then.
    std::thread m_thread;
};

// The monitors are split once for the suite, while each test gets a new shell, configuration, home
// folder and X connection. A test may set its hooks and schemes between SetUp and the run of the
// loop.
class ShellDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without a desktop this returns quietly, and SetUp then fails every test with a message.
        // Below, a geometry reads width/mm x height/mm + x + y, so the right monitor covers x from
        // 960 to 1919. It is given no output, since the left one holds it.
        if (process_desktop() == nullptr) return;
        // Two monitors side by side on the one screen; the left one holds the output and is primary.
        s_monitors_ready =
            run_command({"xrandr", "--setmonitor", "left", "960/254x1080/286+0+0", "screen"}) &&
            run_command({"xrandr", "--setmonitor", "right", "960/254x1080/286+960+0", "none"}) &&
            run_command({"xrandr", "--output", "screen", "--primary"});
    }

    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use m_shell
        // without checking it.
        ASSERT_NE(process_desktop(), nullptr) << "no desktop";
        ASSERT_TRUE(s_monitors_ready) << "xrandr --setmonitor failed";
        ::setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        // Created after the two XDG variables are set, so that the folders it reports lie in this
        // test's temporary folder and not in the user's own.
        auto shell = LinuxShell::create();
        ASSERT_TRUE(shell.has_value()) << shell.error();
        m_shell = std::move(*shell);
        auto config = build_app_context(embedded_page_table(), UpdaterBuildSettings{},
                                        window_icon_from_png(embedded_icon_png_32()));
        ASSERT_TRUE(config.has_value()) << config.error();
        m_config = std::move(*config);
        ASSERT_TRUE(m_shell->build(m_config).has_value());
    }

    // Runs the loop; the scenario runs on a worker thread once the loop is ready, and the loop ends
    // with code 0 when it returns (unless the scenario ended it already).
    int run_scenario(const std::function<void(LinuxShell&)>& scenario, RunEventHandler on_event = nullptr) {
        std::thread worker;
        LinuxShell& shell = *m_shell;
        // The hook runs inside run() on the test's thread, so the references it captures are still
        // alive. It merely starts the worker and returns, because the loop cannot serve the
        // scenario's calls while the hook is busy.
        shell.set_setup_hook([&]() -> std::expected<void, std::string> {
            worker = std::thread([&] {
                scenario(shell);
                // Reached even when an ASSERT in the scenario fails, since that returns from the
                // scenario function alone. The loop therefore ends without waiting for the
                // watchdog.
                shell.request_exit(0);
            });
            return {};
        });
        Watchdog watchdog(shell);
        const int code = shell.run([&](RunEvent& event) {
            if (on_event) return on_event(event);
            // The program's rule unless the test brings its own: closing the last window ends nothing.
            on_run_event(m_fake.app, event);
        });
        // The worker is not joinable if the hook never ran. The join comes before the return
        // because the scenario works on locals of the test by reference.
        if (worker.joinable()) worker.join();
        EXPECT_FALSE(watchdog.fired()) << "the scenario did not end in time";
        return code;
    }

    // The label names the window to the shell and the title is how XView finds it on the display.
    // The page is one that the configuration embeds; everything else keeps its default until the
    // test changes it.
    static WindowOptions options(const std::string& label, const std::string& title) {
        WindowOptions o;
        o.label = label;
        o.url = "countdown.html";
        o.title = title;
        return o;
    }

    static bool s_monitors_ready;
    tavelmorn::testing::TempDir m_home;
    // Declared after m_home, so it is destroyed first and the temporary folder outlives the shell.
    std::unique_ptr<LinuxShell> m_shell;
    AppConfig m_config;
    XView m_x;
    tavelmorn::fakes::FakeApp m_fake;
};

bool ShellDesktop::s_monitors_ready = false;

TEST_F(ShellDesktop, OverlayLikeWindowCoversTheAskedRectangle) {
    run_scenario([&](LinuxShell& shell) {
        WindowOptions o = options("overlay-1", "shell test overlay");
        o.decorations = false;
        o.always_on_top = true;
        o.skip_taskbar = true;
        o.resizable = false;
        o.visible = false;
        o.shadow = false;
        auto built = shell.build_window(o);
        ASSERT_TRUE(built.has_value()) << built.error().message;
        // Comparing the result with a plain bool also fails when the call returned an error, so no
        // separate check is needed.
        EXPECT_EQ(shell.is_visible("overlay-1"), false);

        // The second monitor, in physical pixels, as the region step places an overlay.
        ASSERT_TRUE(shell.set_position("overlay-1", PhysicalPosition{960, 0}).has_value());
        ASSERT_TRUE(shell.set_size("overlay-1", PhysicalSize{960, 1080}).has_value());
        ASSERT_TRUE(shell.show("overlay-1").has_value());
        ASSERT_TRUE(shell.set_focus("overlay-1").has_value());
        const XView::Geometry want{960, 0, 960, 1080, true};
        // The calls return before the display has necessarily caught up, so the geometry is
        // polled. A window that is not found yet simply compares unequal.
        EXPECT_TRUE(wait_until([&] { return m_x.geometry("shell test overlay") == want; }, 5s))
            << "geometry " << m_x.geometry("shell test overlay").value_or(XView::Geometry{}).x;
        EXPECT_EQ(shell.is_visible("overlay-1"), true);

        Window window = *m_x.find("shell test overlay");
        // A superset check, because the toolkit may set further states of its own.
        EXPECT_THAT(m_x.atoms(window, "_NET_WM_STATE"),
                    ::testing::IsSupersetOf({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}));
        EXPECT_EQ(m_x.motif_decorations(window), 0);

        ASSERT_TRUE(shell.hide("overlay-1").has_value());
        // Hiding does not destroy the window: it is still found by its title, and only its map
        // state changes.
        EXPECT_TRUE(wait_until([&] { return !m_x.geometry("shell test overlay")->mapped; }, 5s));
        EXPECT_EQ(shell.is_visible("overlay-1"), false);
    });
}

// A window comes on screen only once its page can draw its images, so that an overlay never shows
// a blank monitor while its frozen image is on its way; meanwhile it counts as shown.
TEST_F(ShellDesktop, AShownWindowWaitsForTheImagesOfItsPage) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<SchemeResponder> held;
    // The handler keeps the responder instead of answering, which holds the page's image back for
    // as long as the scenario likes. It is registered before the loop runs and so before any page
    // can ask.
    m_shell->register_uri_scheme("shot", [&](const SchemeRequest&, SchemeResponder respond) {
        std::lock_guard lock(mutex);
        held = std::move(respond);
        arrived.notify_all();
    });
    run_scenario([&](LinuxShell& shell) {
        WindowOptions o = options("overlay-2", "shell test waiting");
        o.visible = false;
        // The image is added after DOMContentLoaded because an initialization script runs before
        // the document has a body.
        o.initialization_script = R"JS(
document.addEventListener('DOMContentLoaded', () => {
  const image = document.createElement('img');
  image.src = window.__TAVELMORN__.convertFileSrc('frozen-0', 'shot');
  document.body.append(image);
});
)JS";
        ASSERT_TRUE(shell.build_window(o).has_value());
        const auto shown_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(shell.show("overlay-2").has_value());
        EXPECT_EQ(shell.is_visible("overlay-2"), true);
        {
            std::unique_lock lock(mutex);
            // The request proves that the page has loaded and is now waiting for its image.
            ASSERT_TRUE(arrived.wait_for(lock, 20s, [&] { return held.has_value(); })) << "no image request";
        }
        // The window waits at most two seconds for its page; well before that it is not mapped.
        if (std::chrono::steady_clock::now() - shown_at < 1s) {
            // Skipped on a slow machine, where the request may arrive so late that the two seconds
            // are nearly over and the window may rightly be mapped.
            EXPECT_FALSE(m_x.geometry("shell test waiting").value_or(XView::Geometry{}).mapped);
        }
        const std::span<const std::uint8_t> icon = embedded_icon_png_32();
        SchemeResponder respond;
        {
            std::lock_guard lock(mutex);
            // Copied out under the lock and called after it is released, so the answer does not
            // run with the handler's mutex held.
            respond = *held;
        }
        // Any image that decodes will do; the program's own icon is at hand.
        respond(SchemeResponse{200, {{"Content-Type", "image/png"}}, {icon.begin(), icon.end()}});
        EXPECT_TRUE(wait_until(
            [&] { return m_x.geometry("shell test waiting").value_or(XView::Geometry{}).mapped; }, 10s));
        EXPECT_EQ(shell.is_visible("overlay-2"), true);
    });
}

TEST_F(ShellDesktop, CountdownLikeWindowAtALogicalPositionNeverTakesTheFocus) {
    run_scenario([&](LinuxShell& shell) {
        WindowOptions o = options("countdown-3", "shell test countdown");
        o.decorations = false;
        o.always_on_top = true;
        o.skip_taskbar = true;
        o.resizable = false;
        o.visible = false;
        o.focused = false;
        o.focusable = false;
        o.inner_size = LogicalSize{120, 120};
        o.position = LogicalPosition{420, 480};
        auto built = shell.build_window(o);
        ASSERT_TRUE(built.has_value()) << built.error().message;
        ASSERT_TRUE(shell.show("countdown-3").has_value());
        const XView::Geometry want{420, 480, 120, 120, true};
        EXPECT_TRUE(wait_until([&] { return m_x.geometry("shell test countdown") == want; }, 5s));
        // The hint has to be present and false. A window without the hint gives an empty result
        // and fails here.
        EXPECT_EQ(m_x.accepts_input(*m_x.find("shell test countdown")), false);
    });
}

TEST_F(ShellDesktop, DefaultWindowIsCentredOnThePrimaryMonitorAndDecorated) {
    run_scenario([&](LinuxShell& shell) {
        WindowOptions o = options("settings", "shell test settings");
        // Centred on the left monitor this gives x = (960 - 560) / 2 = 200 and y = (1080 - 640) /
        // 2 = 220.
        o.inner_size = LogicalSize{560, 640};
        o.center = true;
        o.focused = true;
        auto built = shell.build_window(o);
        ASSERT_TRUE(built.has_value()) << built.error().message;
        // Left monitor 960 x 1080 at the origin.
        const XView::Geometry want{200, 220, 560, 640, true};
        EXPECT_TRUE(wait_until([&] { return m_x.geometry("shell test settings") == want; }, 5s));
        Window window = *m_x.find("shell test settings");
        // An empty result passes too: without hints the window manager decorates by default. The
        // next check treats a missing input hint the same way, as accepting input.
        EXPECT_NE(m_x.motif_decorations(window), 0);
        EXPECT_EQ(m_x.accepts_input(window).value_or(true), true);
        const auto state = m_x.atoms(window, "_NET_WM_STATE");
        EXPECT_THAT(state, ::testing::Not(::testing::Contains("_NET_WM_STATE_ABOVE")));
        EXPECT_THAT(state, ::testing::Not(::testing::Contains("_NET_WM_STATE_SKIP_TASKBAR")));
    });
}

TEST_F(ShellDesktop, LogicalSizesFollowTheXftDpiScale) {
    // SetUp has already created and built the shell, so the test also shows that the scale is not
    // fixed before this point.
    m_x.set_resources("Xft.dpi:\t144\n");
    run_scenario([&](LinuxShell& shell) {
        auto primary = shell.primary_monitor();
        ASSERT_TRUE(primary.has_value() && primary->has_value());
        EXPECT_DOUBLE_EQ((*primary)->scale_factor, 1.5);
        WindowOptions o = options("countdown-9", "shell test scaled");
        o.decorations = false;
        // Position and size are both multiplied by 144 / 96 = 1.5: 200 x 100 becomes 300 x 150,
        // and the position 20, 10 becomes 30, 15.
        o.inner_size = LogicalSize{200, 100};
        o.position = LogicalPosition{20, 10};
        auto built = shell.build_window(o);
        ASSERT_TRUE(built.has_value()) << built.error().message;
        const XView::Geometry want{30, 15, 300, 150, true};
        EXPECT_TRUE(wait_until([&] { return m_x.geometry("shell test scaled") == want; }, 5s));
    });
    // The property belongs to the display and outlives this shell, so it is cleared to keep later
    // windows on that display at scale 1.
    m_x.set_resources("");
}

TEST_F(ShellDesktop, MonitorsCursorAndFolders) {
    m_x.warp_pointer(1500, 700);
    run_scenario([&](LinuxShell& shell) {
        auto cursor = shell.cursor_position();
        ASSERT_TRUE(cursor.has_value()) << cursor.error().message;
        EXPECT_EQ(*cursor, (PhysicalPosition{1500, 700}));

        auto right = shell.monitor_from_point(*cursor);
        ASSERT_TRUE(right.has_value() && right->has_value());
        EXPECT_EQ((*right)->bounds, (Bounds{960, 0, 960, 1080}));
        EXPECT_DOUBLE_EQ((*right)->scale_factor, 1.0);
        auto left = shell.monitor_from_point(PhysicalPosition{0, 1079});
        ASSERT_TRUE(left.has_value() && left->has_value());
        EXPECT_EQ((*left)->bounds, (Bounds{0, 0, 960, 1080}));
        EXPECT_NE((*left)->id, (*right)->id);
        // The right monitor ends at x = 1919. A point outside is a successful call with an empty
        // monitor, not an error, hence the two has_value() checks.
        auto outside = shell.monitor_from_point(PhysicalPosition{1920, 0});
        ASSERT_TRUE(outside.has_value());
        EXPECT_FALSE(outside->has_value());
        auto primary = shell.primary_monitor();
        ASSERT_TRUE(primary.has_value() && primary->has_value());
        EXPECT_EQ(**primary, **left);

        // An error turns into an empty path, which cannot equal the expected one.
        EXPECT_EQ(shell.app_config_dir().value_or(""), m_home / "config" / m_config.app_identifier);
        EXPECT_EQ(shell.app_data_dir().value_or(""), m_home / "data" / m_config.app_identifier);
    });
}

TEST_F(ShellDesktop, WindowEventsAndTheCloseRoute) {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    const std::thread::id main_thread = std::this_thread::get_id();
    // Every event leaves its thread id, also the kinds that are not listed by name, so the thread
    // check at the end covers them all. The lock is needed because the scenario reads the list
    // from the worker.
    auto record = [&](const WindowEvent& e) {
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        if (e.kind == WindowEventKind::CloseRequested) events.push_back(e.label + " close-requested");
        if (e.kind == WindowEventKind::Destroyed) events.push_back(e.label + " destroyed");
    };
    auto seen = [&] {
        std::lock_guard lock(mutex);
        return events;
    };
    run_scenario([&](LinuxShell& shell) {
        ASSERT_TRUE(shell.build_window(options("preview", "shell test preview")).has_value());
        ASSERT_TRUE(shell.build_window(options("settings", "shell test settings 2")).has_value());
        EXPECT_THAT(shell.window_labels(), ElementsAre("preview", "settings"));
        EXPECT_FALSE(shell.build_window(options("preview", "again")).has_value());
        WindowOptions missing = options("renderer-1", "missing page");
        missing.url = "nowhere.html";
        auto refused = shell.build_window(missing);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, "no embedded page nowhere.html");
        // Registered before the first window goes, since its destruction is the first event
        // expected.
        ASSERT_TRUE(shell.on_window_event("preview", record).has_value());
        ASSERT_TRUE(shell.on_window_event("settings", record).has_value());

        // Destroyed at once, without a close request.
        ASSERT_TRUE(shell.destroy("preview").has_value());
        EXPECT_FALSE(shell.has_window("preview"));
        // The window is gone from the shell at once, but its event arrives later on the main
        // thread. One event is expected now and three after the close route, which adds a request
        // and a destruction.
        EXPECT_TRUE(wait_until([&] { return seen().size() == 1; }, 5s));
        // The close route: the request first, then the window goes.
        ASSERT_TRUE(shell.request_close("settings").has_value());
        EXPECT_TRUE(wait_until([&] { return seen().size() == 3; }, 5s));
        EXPECT_FALSE(shell.has_window("settings"));
        EXPECT_TRUE(wait_until([&] { return !m_x.find("shell test settings 2").has_value(); }, 5s));

        // Calls of different kinds on a label whose window is gone have to give the same error.
        // is_visible is checked apart because its result carries a bool and does not fit into this
        // list.
        for (auto result : {shell.show("preview"), shell.destroy("preview"), shell.request_close("preview"),
                            shell.set_focus("preview"), shell.listen("preview", "x"),
                            shell.set_content_protection("preview", ContentProtection::On)}) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, k_window_not_found);
        }
        EXPECT_EQ(shell.is_visible("preview").error().message, k_window_not_found);
        // Events to a window that is not there are no error.
        EXPECT_TRUE(shell.emit_to("preview", "preview-state", "null").has_value());
    });
    // Read without the lock: the loop has ended and run_scenario has joined the worker.
    EXPECT_THAT(events, ElementsAre("preview destroyed", "settings close-requested", "settings destroyed"));
    for (const auto& id : threads) EXPECT_EQ(id, main_thread);
}

TEST_F(ShellDesktop, PostsRunOnTheMainThreadInOrder) {
    const std::thread::id main_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::map<int, std::vector<int>> ran;
    std::atomic<int> off_main{0};
    std::vector<std::string> order;
    std::atomic<bool> main_post_ran{false};
    // Posted before the loop runs: still after the setup hook.
    ASSERT_TRUE(m_shell->post([&] { order.push_back("posted before run"); }).has_value());
    m_shell->set_setup_hook([&]() -> std::expected<void, std::string> {
        order.push_back("setup");
        return {};
    });
    std::vector<std::thread> posters;
    Watchdog watchdog(*m_shell);
    LinuxShell& shell = *m_shell;
    std::thread driver;
    std::vector<RunEventKind> run_events;
    const int code = shell.run([&](RunEvent& event) {
        run_events.push_back(event.kind);
        // Ready starts the driver, so the posts below meet a loop that is already running.
        if (event.kind != RunEventKind::Ready) return;
        driver = std::thread([&] {
            for (int t = 0; t < 4; ++t) {
                // The thread number and the counter are captured by value, since the loops move on
                // before the posts run.
                posters.emplace_back([&, t] {
                    for (int i = 0; i < 200; ++i) {
                        (void)shell.post([&, t, i] {
                            if (std::this_thread::get_id() != main_thread) ++off_main;
                            // If the shell kept its promise the lock would not be needed; it keeps
                            // the map intact when posts do run on other threads, so that the test
                            // fails cleanly.
                            std::lock_guard lock(mutex);
                            ran[t].push_back(i);
                        });
                    }
                });
            }
            for (auto& p : posters) p.join();
            // A post from the main thread itself waits for its turn.
            (void)shell.post([&] {
                // Had the inner post run on the spot, the last entry would already be "posted from
                // main" and "ran inline" would be noted. A queued one leaves "queued" first and
                // its own entry after it.
                bool inline_ran = false;
                (void)shell.post([&] {
                    order.push_back("posted from main");
                    main_post_ran = true;
                });
                inline_ran = !order.empty() && order.back() == "posted from main";
                order.push_back(inline_ran ? "ran inline" : "queued");
            });
            std::atomic<bool> async_done{false};
            shell.run_async([&] {
                // The opposite check to the one in the posts: this work must not be on the main
                // thread. Both count into off_main, which has to stay zero.
                if (std::this_thread::get_id() == main_thread) ++off_main;
                async_done = true;
            });
            wait_until([&] { return async_done.load(); }, 5s);
            // The exit request queues behind what the main thread posted itself, not before it.
            wait_until([&] { return main_post_ran.load(); }, 10s);
            shell.request_exit(5);
        });
    });
    driver.join();
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(off_main.load(), 0);
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(ran[t].size(), 200u);
        // Order is promised for the posts of one thread; how the four threads mix is left open.
        EXPECT_TRUE(std::is_sorted(ran[t].begin(), ran[t].end()));
    }
    EXPECT_THAT(order, ElementsAre("setup", "posted before run", "queued", "posted from main"));
    EXPECT_THAT(run_events,
                ElementsAre(RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exit));
    // The loop is over: nothing is taken any more.
    auto late = shell.post([] {});
    // After the end a post is refused with an error instead of being dropped silently, and
    // building a window is refused the same way.
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message, "the event loop has ended");
    auto late_window = shell.build_window(options("late", "late"));
    ASSERT_FALSE(late_window.has_value());
    EXPECT_EQ(late_window.error().message, "the event loop has ended");
}

TEST_F(ShellDesktop, TheLastWindowClosingDoesNotEndTheProgram) {
    std::vector<std::string> seen;
    auto rule = [&](RunEvent& event) {
        if (event.kind == RunEventKind::ExitRequested) {
            const auto& code = event.exit_request->code();
            // The program's own rule: refuse the shell's request that carries no code.
            on_run_event(m_fake.app, event);
            // Noted after the rule has run, so prevented() shows its decision. Closing the last
            // window brings a request without a code, which is prevented; request_exit(7) brings
            // one with a code, which is accepted.
            seen.push_back(fmt::format("exit requested {} {}", code ? std::to_string(*code) : "none",
                                       event.exit_request->prevented() ? "prevented" : "accepted"));
        }
        if (event.kind == RunEventKind::Exit) seen.push_back("exit");
    };
    const int code = run_scenario(
        [&](LinuxShell& shell) {
            ASSERT_TRUE(shell.build_window(options("settings", "shell test last")).has_value());
            ASSERT_TRUE(shell.request_close("settings").has_value());
            EXPECT_TRUE(wait_until([&] { return !shell.has_window("settings"); }, 5s));
            // The loop goes on: a post still runs, and a window can be built again.
            std::atomic<bool> ran{false};
            ASSERT_TRUE(shell.post([&] { ran = true; }).has_value());
            EXPECT_TRUE(wait_until([&] { return ran.load(); }, 5s));
            // The label is free again once its window is gone.
            EXPECT_TRUE(shell.build_window(options("settings", "shell test again")).has_value());
            // run_scenario asks for code 0 right after this; the expected 7 means that the first
            // request stands.
            shell.request_exit(7);
        },
        rule);
    EXPECT_EQ(code, 7);
    EXPECT_THAT(seen, ElementsAre("exit requested none prevented", "exit requested 7 accepted", "exit"));
}

TEST_F(ShellDesktop, WithoutTheRuleTheLastWindowEndsTheLoop) {
    LinuxShell& shell = *m_shell;
    std::thread closer;
    shell.set_setup_hook([&]() -> std::expected<void, std::string> {
        if (auto built = shell.build_window(options("settings", "shell test only")); !built)
            return std::unexpected(built.error().message);
        // Started after the window is built, so the close request finds it. Its work is carried
        // out once the loop runs.
        closer = std::thread([&] { (void)shell.request_close("settings"); });
        return {};
    });
    Watchdog watchdog(shell);
    // This handler prevents nothing, so the request that follows the last window's closing goes
    // through and the loop ends with code 0.
    const int code = shell.run([](RunEvent&) {});
    closer.join();
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(watchdog.fired());
}

}  // namespace
}  // namespace tavelmorn::linux_backend
