#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace tavelmorn::fakes {

// One window of the fake desktop.
struct FakeShellWindow {
    WindowOptions options;
    bool visible = false;
    std::optional<PhysicalPosition> position;
    std::optional<PhysicalSize> size;
    ContentProtection protection = ContentProtection::Off;
    WindowEventHandler handler;
    std::set<std::string> listening;
};

struct EmittedEvent {
    std::string label;
    std::string event;
    std::string payload_json;
    // Whether a window of that label listened to the event.
    bool delivered = false;
    bool operator==(const EmittedEvent&) const = default;
};

// An in-process shell: windows by label, a main-thread queue the test drains, a log of every call,
// scripted failures, and a way to play the pages (IPC calls and scheme requests as any window).
// The test's own thread counts as the main thread; the async runtime runs tasks inline.
class FakeShell final : public Shell {
  public:
    // --- Scripting ---
    // Makes an operation fail for a label ("*" for every label) with the message:
    // op is one of build, set_position, set_size, show, hide, set_focus, request_close, destroy,
    // is_visible, set_content_protection, on_window_event, emit_to, listen.
    void fail(const std::string& op, const std::string& label, const std::string& message);
    void clear_failures();
    // Every post fails from now on (or works again).
    void set_posts_fail(bool fail);
    void set_config_dir(ShellResult<std::filesystem::path> dir);
    void set_data_dir(ShellResult<std::filesystem::path> dir);
    void set_cursor(ShellResult<PhysicalPosition> cursor);
    // Monitors in order; the first is the primary unless set_primary says otherwise.
    void set_monitors(std::vector<ShellMonitor> monitors);
    void set_primary(ShellResult<std::optional<ShellMonitor>> primary);
    void set_monitor_lookup_error(std::optional<std::string> error);
    // Runs after every window that was built, on the building thread and outside the shell's lock,
    // so that a test can play the new window's page from there.
    void set_window_built_hook(std::function<void(const WindowOptions&)> hook);

    // --- Playing ---
    // Runs queued main-thread tasks, including those they queue, until none is left; returns how
    // many ran.
    std::size_t drain();
    std::size_t pending_tasks();
    // Sends a call as the page of a window would; the reply, when given before this returns.
    std::optional<IpcReply> invoke(const std::string& label, const std::string& command,
                                   IpcBody body = IpcBody::json("{}"),
                                   PageOrigin origin = PageOrigin::Embedded);
    // A request of a registered scheme, "shot" with "/frozen-0?x": the response, when given at once.
    std::optional<SchemeResponse> request(const std::string& scheme, const std::string& path_and_query);
    // The user closes a window with its close button: close request, destroy, and the exit
    // request without a code when it was the last window.
    void user_close(const std::string& label);
    // What the run-event handler decided for an exit request (true: prevented).
    bool simulate_exit_request(std::optional<int> code);

    // --- Inspecting ---
    std::vector<std::string> log();
    void clear_log();
    std::optional<FakeShellWindow> window(const std::string& label);
    std::vector<EmittedEvent> emitted();
    std::optional<int> exit_code();
    bool built();
    bool ran();
    std::optional<std::string> setup_error();
    std::vector<std::string> schemes();
    bool has_ipc_handler();
    const AppConfig* config();

    // --- Shell ---
    void register_uri_scheme(const std::string& scheme, SchemeHandler handler) override;
    void set_ipc_handler(IpcHandler handler) override;
    void set_setup_hook(SetupHook hook) override;
    ShellResult<void> build(const AppConfig& config) override;
    int run(RunEventHandler on_run_event) override;
    ShellResult<void> post(std::function<void()> task) override;
    void run_async(std::function<void()> task) override;
    void request_exit(std::optional<int> code) override;
    ShellResult<void> build_window(const WindowOptions& options) override;
    std::vector<std::string> window_labels() override;
    bool has_window(const std::string& label) override;
    ShellResult<void> set_position(const std::string& label, PhysicalPosition position) override;
    ShellResult<void> set_size(const std::string& label, PhysicalSize size) override;
    ShellResult<void> show(const std::string& label) override;
    ShellResult<void> hide(const std::string& label) override;
    ShellResult<void> set_focus(const std::string& label) override;
    ShellResult<void> request_close(const std::string& label) override;
    ShellResult<void> destroy(const std::string& label) override;
    ShellResult<bool> is_visible(const std::string& label) override;
    ShellResult<void> set_content_protection(const std::string& label, ContentProtection protection) override;
    ShellResult<void> on_window_event(const std::string& label, WindowEventHandler handler) override;
    ShellResult<void> listen(const std::string& label, const std::string& event) override;
    ShellResult<void> emit_to(const std::string& label, const std::string& event,
                              const std::string& payload_json) override;
    ShellResult<std::filesystem::path> app_config_dir() override;
    ShellResult<std::filesystem::path> app_data_dir() override;
    ShellResult<PhysicalPosition> cursor_position() override;
    ShellResult<std::optional<ShellMonitor>> monitor_from_point(PhysicalPosition point) override;
    ShellResult<std::optional<ShellMonitor>> primary_monitor() override;

    // The label that has the keyboard focus, if any.
    std::optional<std::string> focused_label();

  private:
    // Must be called with m_mutex held: the scripted failure of an op, or the missing window.
    std::optional<ShellError> check_locked(const std::string& op, const std::string& label);
    FakeShellWindow* find_locked(const std::string& label);
    void queue_event_locked(const std::string& label, WindowEventKind kind);
    ShellResult<void> window_op(const std::string& op, const std::string& label,
                                const std::function<void(FakeShellWindow&)>& apply);

    std::recursive_mutex m_mutex;
    std::vector<std::pair<std::string, FakeShellWindow>> m_windows;
    std::map<std::pair<std::string, std::string>, std::string> m_failures;
    bool m_posts_fail = false;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::string> m_log;
    std::vector<EmittedEvent> m_emitted;
    std::map<std::string, SchemeHandler> m_schemes;
    IpcHandler m_ipc;
    SetupHook m_setup;
    RunEventHandler m_run_event;
    const AppConfig* m_config = nullptr;
    bool m_ran = false;
    std::optional<int> m_exit_code;
    std::optional<std::string> m_setup_error;
    std::optional<std::string> m_focused;
    ShellResult<std::filesystem::path> m_config_dir = std::filesystem::path("/nonexistent/config");
    ShellResult<std::filesystem::path> m_data_dir = std::filesystem::path("/nonexistent/data");
    ShellResult<PhysicalPosition> m_cursor = PhysicalPosition{0, 0};
    std::vector<ShellMonitor> m_monitors;
    std::optional<ShellResult<std::optional<ShellMonitor>>> m_primary;
    std::optional<std::string> m_monitor_lookup_error;
    std::function<void(const WindowOptions&)> m_window_built_hook;
};

// What a page gets from a call, for assertions: the JSON text of a JSON reply, the text of a
// rejection, the bytes of a raw reply. Any other outcome gives a text in angle brackets (or no
// bytes) that says what came instead, so that a failing comparison shows it.
std::string json_of(const std::optional<IpcReply>& reply);
std::string rejection_of(const std::optional<IpcReply>& reply);
std::vector<std::uint8_t> raw_of(const std::optional<IpcReply>& reply);

}  // namespace tavelmorn::fakes
