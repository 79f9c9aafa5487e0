#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace tavelmorn::linux_backend {

// The web-view shell on GTK 3 and WebKitGTK: the GLib main loop, one GtkWindow with one
// WebKitWebView per label, the program's pages and IPC calls over custom URI schemes, and the
// desktop facts from XRandR. Every method may be called from any thread; window work is carried
// out on the main thread (the one that created the shell), and a caller on another thread waits
// for its result.
class LinuxShell final : public Shell {
  public:
    // Initialises GTK on the calling thread, which becomes the main thread; fails without a display.
    static std::expected<std::unique_ptr<LinuxShell>, std::string> create();
    ~LinuxShell() override;
    LinuxShell(const LinuxShell&) = delete;
    LinuxShell& operator=(const LinuxShell&) = delete;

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

    struct Native;

  private:
    explicit LinuxShell(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

}  // namespace tavelmorn::linux_backend
