#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace tavelmorn::fakes {

// One top-level window of the scripted desktop. A set `*_error` makes that one query fail with
// the text; an empty image is answered with a generated image of the frame's size.
struct FakeWindow {
    WindowHandle handle = 0;
    std::uint32_t pid = 0;
    std::string app_name;
    std::string title;
    Bounds frame;
    bool topmost = false;
    bool minimized = false;
    MonitorHandle monitor = 0;
    RgbaImage image;

    std::optional<std::string> topmost_error;
    std::optional<std::string> app_name_error;
    std::optional<std::string> pid_error;
    std::optional<std::string> title_error;
    std::optional<std::string> frame_error;
    std::optional<std::string> minimized_error;
    std::optional<std::string> monitor_error;
    std::optional<std::string> capture_error;
};

// One monitor of the scripted desktop; its image is generated from the frame when left empty.
struct FakeMonitor {
    MonitorHandle handle = 0;
    std::uint32_t id = 0;
    Bounds frame;
    float scale_factor = 1.0F;
    RgbaImage image;

    std::optional<std::string> id_error;
    std::optional<std::string> frame_error;
    std::optional<std::string> scale_error;
    std::optional<std::string> capture_error;
};

// A scripted desktop: monitors in their fixed order, windows frontmost first, the cursor, and a
// failure for any single query. Tests script it while no worker thread is calling it; the calls
// themselves are serialised and counted.
class FakeScreenCapture final : public ScreenCapture {
  public:
    std::vector<FakeMonitor> monitors;
    std::vector<FakeWindow> windows;
    ScreenPoint cursor;

    std::optional<std::string> list_windows_error;
    std::optional<std::string> list_monitors_error;
    std::optional<std::string> monitor_at_error;
    std::optional<std::string> cursor_error;

    // Adds a monitor whose handle is 100 + its position and returns it for further scripting.
    FakeMonitor& add_monitor(std::uint32_t id, Bounds frame, float scale_factor = 1.0F);
    // Adds a window behind the existing ones (handle 0x1'0000'0000 + 1000 + position, so the low
    // 32 bits differ from the handle) on the monitor with the given position in `monitors`.
    FakeWindow& add_window(std::uint32_t pid, std::string app_name, std::string title, Bounds frame,
                           std::size_t monitor_index = 0);

    // How many monitor and window images were taken so far.
    int monitor_captures() const;
    int window_captures() const;

    // The image a monitor or window without a scripted image shows: every pixel's RGBA derived
    // from its position and the seed, so images of different sources differ.
    static RgbaImage generated_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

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

  private:
    const FakeWindow* find_window(WindowHandle handle) const;
    const FakeMonitor* find_monitor(MonitorHandle handle) const;

    mutable std::mutex m_mutex;
    int m_monitor_captures = 0;
    int m_window_captures = 0;
};

}  // namespace tavelmorn::fakes
