#pragma once

// The harness of the end-to-end tests: the real program started as a child on a desktop of the
// test's own (Xvfb split into monitors, openbox, an XEmbed tray, a D-Bus session with the
// accessibility bus), with a home folder of its own, and the means to drive it as a user does
// (keys, pointer, the tray menu) and to look at what it did (files, windows, the accessible tree of
// its windows and menus, the clipboard, the screen's pixels).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "desktop_session.h"
#include "image/geometry.h"
#include "image/png.h"
#include "support/test_support.h"

namespace tavelmorn::testing {

struct E2eDesktopOptions {
    // The one Xvfb screen; it is split side by side into `monitors` monitors of equal width.
    int width = 3840;
    int height = 1080;
    int monitors = 2;
    // The Xft.dpi resource set on the display before anything else starts (a desktop at 150 %
    // sets 144, at 200 % 192); 0 leaves it unset.
    int xft_dpi = 0;
};

// Xvfb, openbox and trayer on a private display and bus. One per test process: the accessibility
// client of the test process binds to the first bus it meets.
class E2eDesktop {
  public:
    static std::expected<std::unique_ptr<E2eDesktop>, std::string> start(
        const E2eDesktopOptions& options = {});
    ~E2eDesktop();

    // The monitors as set with xrandr --setmonitor, left to right.
    const std::vector<Bounds>& monitors() const { return m_monitors; }
    const std::string& display() const { return m_session->display(); }

  private:
    E2eDesktop() = default;

    std::unique_ptr<DesktopSession> m_session;
    std::optional<ChildProcess> m_window_manager;
    std::optional<ChildProcess> m_tray;
    std::vector<Bounds> m_monitors;
};

// The desktop of this test process, started at the first call with the default options; an error
// text when it cannot be started.
std::expected<E2eDesktop*, std::string> shared_e2e_desktop();

struct ProgramSettings {
    std::string captured_by{};
    bool delay = false;
};

// A home folder for one run of the program: HOME, the XDG config and data folders, the save folder
// and settings.json naming it. Removed with everything in it at scope exit.
class ProgramHome {
  public:
    explicit ProgramHome(const ProgramSettings& settings = {});

    std::filesystem::path home() const { return m_dir.path(); }
    std::filesystem::path config_dir() const;
    std::filesystem::path data_dir() const;
    std::filesystem::path staging_dir() const;
    std::filesystem::path save_dir() const;
    std::filesystem::path settings_path() const;
    std::filesystem::path log_path() const;
    void write_settings(const ProgramSettings& settings) const;
    // The environment a run of the program gets, as "NAME=value".
    std::vector<std::string> environment() const;

  private:
    TempDir m_dir;
};

// A top-level window of a process on the display, as the X server has it.
struct XWindowInfo {
    std::uint64_t id = 0;
    std::string title;
    Bounds bounds;  // absolute, in screen pixels
    bool override_redirect = false;
};

// The windows of the process that are mapped now (managed ones through their frames, and the
// override-redirect ones: menus, tooltips), found by _NET_WM_PID.
std::vector<XWindowInfo> mapped_windows_of(pid_t pid);
// Asks the window to close, as its title bar's close button does (WM_DELETE_WINDOW).
bool request_window_close(std::uint64_t window);
// Where the tray shows the process's icon, once trayer has embedded it.
std::optional<Bounds> embedded_tray_icon(pid_t pid);

// The pixels of a screen area, RGBA.
std::expected<RgbaImage, std::string> grab_screen(const Bounds& area);
// The whole screen.
std::expected<RgbaImage, std::string> grab_whole_screen();
RgbaImage crop(const RgbaImage& image, const Bounds& area);
// The number of pixels whose colours differ (alpha ignored); the images must have one size.
std::size_t differing_pixels(const RgbaImage& a, const RgbaImage& b);
std::vector<std::uint8_t> png_of(const RgbaImage& image);
// The text that the Tesseract command-line tool reads in the image, scaled up `zoom` times first;
// the reason when the tool failed or did not answer.
std::expected<std::string, std::string> recognise_text(const RgbaImage& image, int zoom = 1);

// What a read of text off the screen saw last, and whether it was what the caller waited for.
struct ScreenText {
    bool complete = false;
    std::string text;  // the last text read, or why nothing could be read
};
// Grabs the area and reads its text again and again until `complete` holds for it or the timeout
// has passed: a window can be mapped before it has drawn its text.
ScreenText read_screen_text(const std::function<std::optional<Bounds>()>& area, int zoom,
                            const std::function<bool(const std::string&)>& complete,
                            std::chrono::milliseconds timeout);

// The area's pixels once two grabs a moment apart agree: whatever was still drawing has finished.
std::expected<RgbaImage, std::string> settled_screen(
    const Bounds& area, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// An X client holding a key combination grabbed on the root window (as another program that
// claimed a shortcut does), until it is destroyed.
class KeyGrab {
  public:
    // `keysym_name` as X names it ("2"), modifiers as X masks (Mod1Mask | ShiftMask).
    static std::expected<std::unique_ptr<KeyGrab>, std::string> grab(const std::string& keysym_name,
                                                                     unsigned int modifiers);
    ~KeyGrab();

  private:
    KeyGrab() = default;
    void* m_display = nullptr;
};

// Chromium showing `page` with its accessibility tree on the bus, its profile in `profile`, with
// these further switches (the window's place and size), in a process group of its own.
std::expected<ChildProcess, std::string> start_accessible_chromium(const std::filesystem::path& profile,
                                                                   const std::filesystem::path& page,
                                                                   const std::vector<std::string>& switches);

// Runs xdotool with these arguments to its end; false when it failed.
bool xdotool(const std::vector<std::string>& args);
// Presses and releases a key combination in xdotool's spelling ("alt+shift+3").
bool press_keys(const std::string& combination);
bool move_pointer(int x, int y);
bool click_at(int x, int y, int button = 1);
// A press at one point, a move in steps, a release at the other, as a hand drags.
bool drag(int from_x, int from_y, int to_x, int to_y);
// The clipboard's content in this type through xclip; none when nobody offers it.
std::optional<std::string> clipboard_content(const std::string& type);

// One node of an accessible tree.
struct A11yNode {
    std::string role;
    std::string name;
    std::string text;  // the text interface's whole text, if the node has one
    std::optional<Bounds> extents;
    bool showing = false;
    bool enabled = false;
    bool focused = false;
    // A document that is still loading.
    bool busy = false;
    int depth = 0;
    std::shared_ptr<void> object;  // the AtspiAccessible, referenced
};

// The accessible tree of the process's application (all its windows and shown menus), flattened
// depth first.
std::vector<A11yNode> a11y_tree(pid_t pid);
// The tree as indented lines, for failure reports.
std::string a11y_dump(const std::vector<A11yNode>& nodes);
// Runs the node's first action (a click for buttons and menu items).
bool a11y_activate(const A11yNode& node);
// Gives the node the keyboard focus.
bool a11y_focus(const A11yNode& node);

// One run of the real program.
class ProgramRun {
  public:
    // `argv` names another build of the program and its arguments; empty runs program_path().
    // `environment` ("NAME=value") comes on top of the home's.
    static std::expected<std::unique_ptr<ProgramRun>, std::string> start(
        const ProgramHome& home, std::vector<std::string> argv = {},
        const std::vector<std::string>& environment = {});
    ~ProgramRun();

    pid_t pid() const { return m_pid; }
    bool running() { return m_child.running(); }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) { return m_child.wait_exit(timeout); }
    void send_signal(int signal) { m_child.send_signal(signal); }
    // What the program wrote to its standard output and error.
    std::string log() const;

    // Waits until the tray has embedded the icon; its area.
    std::optional<Bounds> wait_for_tray_icon(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Opens the tray menu with a right click on the icon and waits until it shows; its nodes.
    std::vector<A11yNode> open_tray_menu();
    // The texts of the menu's items, top to bottom; the menu is closed again.
    std::vector<std::string> tray_menu_texts();
    // The status line: the first item of the menu.
    std::optional<std::string> tray_status();
    // Waits until the menu's status line reads `status`; the last one read.
    std::optional<std::string> wait_for_tray_status(
        const std::string& status, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Opens the menu and clicks the item with this text with the pointer.
    bool click_tray_item(const std::string& text);
    // Hovers over the icon until its tooltip shows, and reads it until `complete` holds for the text
    // or the timeout has passed; the last text read, none when no tooltip showed.
    std::optional<std::string> tray_tooltip_text(
        const std::function<bool(const std::string&)>& complete,
        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The first showing node of the program's accessible tree that passes `match`, waited for.
    std::optional<A11yNode> wait_for_node(const std::function<bool(const A11yNode&)>& match,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits until one of the program's pages has loaded (its document no longer busy) and shows a
    // node named or holding `text`; that node.
    std::optional<A11yNode> wait_for_page_text(const std::string& text,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The program's mapped windows with this title.
    std::vector<XWindowInfo> windows_titled(const std::string& title);

  private:
    ProgramRun(ChildProcess child, std::filesystem::path log)
        : m_child(std::move(child)), m_log(std::move(log)) {
        m_pid = m_child.pid();
    }

    ChildProcess m_child;
    std::filesystem::path m_log;
    pid_t m_pid = -1;
};

// The program's executable (built with the tests).
std::filesystem::path program_path();
// The folder where failing scenarios leave their screenshots.
std::filesystem::path e2e_output_dir();
// Writes a screenshot of the whole display there under this name; its path, or the error.
std::string save_screenshot(const std::string& name);

// The evidence ids in a save folder: names "<id>.png" with "<id>.json" beside them.
std::vector<std::string> evidence_ids(const std::filesystem::path& folder);
// Waits until the folder holds at least `count` evidence pairs.
bool wait_for_evidence(const std::filesystem::path& folder, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(40));

}  // namespace tavelmorn::testing
