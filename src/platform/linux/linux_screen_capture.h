#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/x11_image_grabber.h"
#include "platform/screen_capture.h"

namespace tavelmorn::linux_backend {

// The screen-capture layer on X11, on a connection of its own (GTK's belongs to the main thread),
// used under one lock so that any thread may ask.
//
// Monitors are XRandR's monitor list (outputs and `xrandr --setmonitor` monitors alike), ordered by
// their position, left to right and then top to bottom; a monitor's handle is its id, the atom of
// its name, which stays the same for the life of the X server. Windows are the window manager's
// clients front to back (_NET_CLIENT_LIST_STACKING), or the mapped top-level windows in stacking
// order when no window manager runs; a window's handle is its client window's id. Docks and desktop
// windows are left out: they are the desktop's own, never a capture's source.
//
// X11 has no capture border and leaves the pointer out of XGetImage, so images show neither.
class LinuxScreenCapture final : public ScreenCapture {
  public:
    // DISPLAY when the name is empty.
    static std::expected<std::unique_ptr<LinuxScreenCapture>, std::string> create(
        const std::string& display_name = "");
    ~LinuxScreenCapture() override;

    ScreenResult<std::vector<WindowHandle>> list_windows() override;
    ScreenResult<bool> window_topmost(WindowHandle window) override;
    ScreenResult<std::string> window_app_name(WindowHandle window) override;
    ScreenResult<std::uint32_t> window_pid(WindowHandle window) override;
    ScreenResult<std::string> window_title(WindowHandle window) override;
    ScreenResult<Bounds> window_frame(WindowHandle window) override;
    ScreenResult<bool> window_minimized(WindowHandle window) override;
    ScreenResult<MonitorHandle> window_monitor(WindowHandle window) override;
    ScreenResult<RgbaImage> capture_window(WindowHandle window) override;

    ScreenResult<std::vector<MonitorHandle>> list_monitors() override;
    ScreenResult<MonitorHandle> monitor_at(ScreenPoint point) override;
    ScreenResult<std::uint32_t> monitor_id(MonitorHandle monitor) override;
    ScreenResult<Bounds> monitor_frame(MonitorHandle monitor) override;
    ScreenResult<float> monitor_scale_factor(MonitorHandle monitor) override;
    ScreenResult<RgbaImage> capture_monitor(MonitorHandle monitor) override;

    ScreenResult<ScreenPoint> cursor_position() override;

    // How monitor images travel (tests and the benchmark look; MIT-SHM unless the server refuses).
    GrabPath grab_path();
    void force_socket_grabs();

    struct Native;

  private:
    explicit LinuxScreenCapture(std::unique_ptr<Native> native);
    std::mutex m_mutex;
    std::unique_ptr<Native> m_native;
};

}  // namespace tavelmorn::linux_backend
