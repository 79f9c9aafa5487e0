#pragma once

// What the X11 backend tests need beyond the desktop session: programs run to their end with their
// output, the window manager, and top-level windows of the test's own with known colours and
// properties.
//
// Include it after GoogleTest: Xlib's macros (None, Bool) would break GoogleTest's own names.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

extern char** environ;

namespace tavelmorn::testing {

struct ProgramResult {
    int exit_code = -1;
    std::string output;
};

// Runs the program to its end (killed after the timeout) and collects its standard output. `pump`
// runs between polls, for tests whose own main loop must answer the program meanwhile.
inline std::expected<ProgramResult, std::string> run_program(
    const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(10),
    const std::function<void()>& pump = {}) {
    Pipe out;
    if (!out.ok()) return std::unexpected(std::string("pipe failed"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected(argv[0] + ": cannot start");
    out.close_write();

    ProgramResult result;
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool open = true;
    while (open) {
        if (pump) pump();
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::unexpected(argv[0] + ": timed out");
        }
        pollfd p{.fd = out.read_end(), .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, pump ? 5 : 100) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(out.read_end(), buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else {
            open = false;
        }
    }
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::unexpected(argv[0] + ": timed out");
        }
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs the program and gives an error text unless it ended with 0.
inline std::optional<std::string> run_ok(const std::vector<std::string>& argv) {
    auto result = run_program(argv);
    if (!result) return result.error();
    if (result->exit_code != 0) return argv[0] + " ended with " + std::to_string(result->exit_code);
    return std::nullopt;
}

// Whether an EWMH window manager announces itself on the display.
inline bool window_manager_running(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &after, &data);
    const bool found = status == Success && data != nullptr && count == 1;
    if (data != nullptr) XFree(data);
    return found;
}

// Whether the window manager has framed the window (it announces the frame's extents).
inline bool framed(Display* display, Window window) {
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                                          &count, &after, &data);
    const bool found = status == Success && data != nullptr && count == 4;
    if (data != nullptr) XFree(data);
    return found;
}

// openbox on the session's display, once it manages windows: it announces itself before it has
// taken over the screen, so a probe window has to come out framed first.
inline std::expected<ChildProcess, std::string> start_openbox() {
    auto wm = ChildProcess::spawn({"openbox", "--sm-disable"});
    if (!wm) return wm;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::unexpected(std::string("no display"));
    bool up = wait_until([&] { return window_manager_running(display); }, std::chrono::seconds(15));
    // A window mapped in the middle of its start can stay unmanaged, so a fresh probe is tried until
    // one comes out framed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool managing = false;
    while (up && !managing && std::chrono::steady_clock::now() < end) {
        const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(display, probe);
        XSync(display, False);
        managing = wait_until([&] { return framed(display, probe); }, std::chrono::milliseconds(500));
        XDestroyWindow(display, probe);
        XSync(display, False);
    }
    up = up && managing;
    XCloseDisplay(display);
    if (!up) return std::unexpected(std::string("openbox did not come up"));
    return wm;
}

struct TestWindowOptions {
    int x = 0;
    int y = 0;
    unsigned int width = 100;
    unsigned int height = 100;
    // 0xRRGGBB; the server fills the window with it, no drawing needed.
    std::uint32_t rgb = 0x000000;
    std::optional<std::string> net_wm_name{};
    std::optional<std::string> wm_name_latin1{};
    std::optional<std::string> wm_class{};  // the class part; the instance is "tavelmorn-test"
    std::optional<std::uint32_t> pid = static_cast<std::uint32_t>(::getpid());
    bool above = false;
    bool override_redirect = false;
    bool map = true;
};

// A top-level window on a connection of the test's own.
class TestWindow {
  public:
    static std::unique_ptr<TestWindow> create(const TestWindowOptions& o) {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return nullptr;
        std::unique_ptr<TestWindow> w(new TestWindow(display));
        XSetWindowAttributes attrs{};
        attrs.background_pixel = o.rgb;  // TrueColor 24-bit: the pixel is 0xRRGGBB
        attrs.override_redirect = o.override_redirect ? True : False;
        w->m_window =
            XCreateWindow(display, DefaultRootWindow(display), o.x, o.y, o.width, o.height, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attrs);
        // Where the window manager should put it: exactly there.
        XSizeHints hints{};
        hints.flags = USPosition | USSize | PPosition | PSize;
        hints.x = o.x;
        hints.y = o.y;
        hints.width = static_cast<int>(o.width);
        hints.height = static_cast<int>(o.height);
        XSetWMNormalHints(display, w->m_window, &hints);
        if (o.net_wm_name) {
            XChangeProperty(display, w->m_window, XInternAtom(display, "_NET_WM_NAME", False),
                            XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(o.net_wm_name->data()),
                            static_cast<int>(o.net_wm_name->size()));
        }
        if (o.wm_name_latin1) {
            XChangeProperty(display, w->m_window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(o.wm_name_latin1->data()),
                            static_cast<int>(o.wm_name_latin1->size()));
        }
        if (o.wm_class) {
            const std::string value = std::string("tavelmorn-test") + '\0' + *o.wm_class + '\0';
            XChangeProperty(display, w->m_window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(value.data()),
                            static_cast<int>(value.size()));
        }
        if (o.pid) {
            const unsigned long pid = *o.pid;
            XChangeProperty(display, w->m_window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        if (o.above) {
            const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
            XChangeProperty(display, w->m_window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&above), 1);
        }
        if (o.map) XMapRaised(display, w->m_window);
        XSync(display, False);
        return w;
    }

    ~TestWindow() {
        if (m_window != None) XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    unsigned long id() const { return m_window; }
    Display* display() const { return m_display; }

    void raise() {
        XRaiseWindow(m_display, m_window);
        XSync(m_display, False);
    }
    void destroy() {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
        m_window = None;
    }
    // Asks the window manager to add or remove a _NET_WM_STATE flag.
    void change_state(const char* state, bool add) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = add ? 1 : 0;
        event.xclient.data.l[1] = static_cast<long>(XInternAtom(m_display, state, False));
        event.xclient.data.l[3] = 1;
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(m_display, False);
    }
    void iconify() {
        XIconifyWindow(m_display, m_window, DefaultScreen(m_display));
        XSync(m_display, False);
    }

  private:
    explicit TestWindow(Display* display) : m_display(display) {}
    Display* m_display;
    Window m_window = None;
};

}  // namespace tavelmorn::testing
