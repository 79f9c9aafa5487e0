#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/geometry.h"
#include "platform/ipc.h"
#include "platform/uri_scheme.h"

namespace tavelmorn {

struct AppConfig;

// A failure of the web-view shell; the message is what the user reads after the program's prefix
// ("Countdown: {}", "Error: settings window: {}").
struct ShellError {
    std::string message;
    const std::string& text() const { return message; }
};

template <typename T>
using ShellResult = std::expected<T, ShellError>;

// The text of a lookup of a label that names no window.
inline constexpr const char* k_window_not_found = "window not found";

struct LogicalPosition {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
    double width = 0.0;
    double height = 0.0;
    bool operator==(const LogicalSize&) const = default;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// A monitor as the shell sees it: the whole monitor in physical desktop pixels and its scale factor.
struct ShellMonitor {
    std::uint32_t id = 0;
    Bounds bounds;
    double scale_factor = 1.0;
    bool operator==(const ShellMonitor&) const = default;
};

// Everything a window can be built with. An option left empty keeps the shell's default, which is
// a normal window: decorated, resizable, visible, in the taskbar, not on top, with a shadow,
// focused and focusable, at a place the window manager picks.
struct WindowOptions {
    std::string label;
    // An embedded page with its query, without a leading "/": "overlay.html?m=0".
    std::string url;
    std::optional<std::string> title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalPosition> position;
    // Centred on its monitor when built.
    bool center = false;
    std::optional<bool> decorations;
    std::optional<bool> always_on_top;
    std::optional<bool> skip_taskbar;
    std::optional<bool> resizable;
    std::optional<bool> visible;
    std::optional<bool> shadow;
    // Whether the window and its page take the focus when shown.
    std::optional<bool> focused;
    // Whether the window can become the active window at all, even when clicked.
    std::optional<bool> focusable;
    // A script of the program run before the page's own scripts, in the main frame only, after the
    // page API scripts of the configuration.
    std::optional<std::string> initialization_script;

    bool operator==(const WindowOptions&) const = default;
};

enum class WindowEventKind : std::uint8_t {
    CloseRequested,
    Destroyed,
    Focused,
    Unfocused,
    Moved,
    Resized,
    ScaleFactorChanged,
    ThemeChanged,
};

struct WindowEvent {
    std::string label;
    WindowEventKind kind = WindowEventKind::Destroyed;
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

enum class ContentProtection : std::uint8_t {
    Off,
    // The window is left out of every screen capture, ours included.
    On,
};

// An exit request of the event loop. Without a code it comes from the shell itself (the last
// window closed); with a code it was asked for by the program.
class ExitRequest {
  public:
    explicit ExitRequest(std::optional<int> code) : m_code(code) {}
    const std::optional<int>& code() const { return m_code; }
    void prevent_exit() { m_prevented = true; }
    bool prevented() const { return m_prevented; }

  private:
    std::optional<int> m_code;
    bool m_prevented = false;
};

enum class RunEventKind : std::uint8_t {
    Ready,
    ExitRequested,
    Exit,
    Other,
};

struct RunEvent {
    RunEventKind kind = RunEventKind::Other;
    // Set for ExitRequested only.
    ExitRequest* exit_request = nullptr;
};

using RunEventHandler = std::function<void(RunEvent&)>;
// Runs once on the main thread when the loop is ready; an error stops the program.
using SetupHook = std::function<std::expected<void, std::string>()>;

// The web-view application framework: the main loop, the program's web-view windows, IPC from the
// pages, custom URI schemes, events to pages and the few desktop facts the windows need.
//
// Unless a method says otherwise it may be called from any thread; window work is carried out on
// the main loop and the caller gets its result.
class Shell {
  public:
    virtual ~Shell() = default;

    // --- Before the loop runs (main thread) ---
    virtual void register_uri_scheme(const std::string& scheme, SchemeHandler handler) = 0;
    virtual void set_ipc_handler(IpcHandler handler) = 0;
    virtual void set_setup_hook(SetupHook hook) = 0;
    // Builds the application from the configuration: the embedded pages it serves, the page API
    // scripts and the default window icon of every window, and the folder names.
    virtual ShellResult<void> build(const AppConfig& config) = 0;
    // Runs the loop until an exit request that is not prevented; returns its exit code.
    virtual int run(RunEventHandler on_run_event) = 0;

    // --- Loop services ---
    // Queues a task for the main thread; fails when the loop no longer takes tasks.
    virtual ShellResult<void> post(std::function<void()> task) = 0;
    // Runs a task on the shell's async runtime (a worker pool), never on the main thread.
    virtual void run_async(std::function<void()> task) = 0;
    // Asks the loop to end. With a code it ends unless the run-event callback prevents it.
    virtual void request_exit(std::optional<int> code) = 0;

    // --- Windows ---
    virtual ShellResult<void> build_window(const WindowOptions& options) = 0;
    // The labels of the program's web-view windows, oldest first.
    virtual std::vector<std::string> window_labels() = 0;
    virtual bool has_window(const std::string& label) = 0;
    // Every operation below fails with k_window_not_found for a label without a window.
    virtual ShellResult<void> set_position(const std::string& label, PhysicalPosition position) = 0;
    virtual ShellResult<void> set_size(const std::string& label, PhysicalSize size) = 0;
    virtual ShellResult<void> show(const std::string& label) = 0;
    virtual ShellResult<void> hide(const std::string& label) = 0;
    virtual ShellResult<void> set_focus(const std::string& label) = 0;
    // The close-request route: the window gets a CloseRequested event and then goes.
    virtual ShellResult<void> request_close(const std::string& label) = 0;
    // Ends the window at once, without a close request.
    virtual ShellResult<void> destroy(const std::string& label) = 0;
    virtual ShellResult<bool> is_visible(const std::string& label) = 0;
    virtual ShellResult<void> set_content_protection(const std::string& label,
                                                     ContentProtection protection) = 0;
    // Replaces the window's event handler; events arrive on the main thread.
    virtual ShellResult<void> on_window_event(const std::string& label, WindowEventHandler handler) = 0;

    // --- Events to pages ---
    // Records that the page of a window listens to an event; the page's own handlers get it.
    virtual ShellResult<void> listen(const std::string& label, const std::string& event) = 0;
    // Sends {event, payload} to the page of the window with that label when it listens to the
    // event; no window, or no listener, is no error.
    virtual ShellResult<void> emit_to(const std::string& label, const std::string& event,
                                      const std::string& payload_json) = 0;

    // --- Folders and desktop ---
    // The per-user application config and data folders named after the application identifier.
    virtual ShellResult<std::filesystem::path> app_config_dir() = 0;
    virtual ShellResult<std::filesystem::path> app_data_dir() = 0;
    virtual ShellResult<PhysicalPosition> cursor_position() = 0;
    // Empty when no monitor holds the point.
    virtual ShellResult<std::optional<ShellMonitor>> monitor_from_point(PhysicalPosition point) = 0;
    virtual ShellResult<std::optional<ShellMonitor>> primary_monitor() = 0;
};

}  // namespace tavelmorn
