#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "image/geometry.h"
#include "image/png.h"

namespace tavelmorn {

// An error of the screen-capture layer. Its message is what the user reads after "Capture failed: ".
struct ScreenCaptureError {
    std::string message;
};

template <typename T>
using ScreenResult = std::expected<T, ScreenCaptureError>;

// Opaque handles of the layer, valid while their window or monitor exists. The low 32 bits of a
// window handle are the window's id in the records.
using WindowHandle = std::uint64_t;
using MonitorHandle = std::uint64_t;

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The screen-capture layer: the desktop's monitors and top-level windows and their pixels. Every
// query may fail on its own, so the program decides per query what a failure means. Images never
// show the mouse pointer or a capture border. Calls block until the answer is there and may come
// from any thread.
class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;

    // The visible top-level windows, frontmost first.
    virtual ScreenResult<std::vector<WindowHandle>> list_windows() = 0;
    // Whether the window stays above all others (always on top).
    virtual ScreenResult<bool> window_topmost(WindowHandle window) = 0;
    // The application name of the window's process.
    virtual ScreenResult<std::string> window_app_name(WindowHandle window) = 0;
    virtual ScreenResult<std::uint32_t> window_pid(WindowHandle window) = 0;
    virtual ScreenResult<std::string> window_title(WindowHandle window) = 0;
    // The window's visible frame in physical desktop pixels; it may reach past its monitor.
    virtual ScreenResult<Bounds> window_frame(WindowHandle window) = 0;
    virtual ScreenResult<bool> window_minimized(WindowHandle window) = 0;
    // The monitor that holds the window.
    virtual ScreenResult<MonitorHandle> window_monitor(WindowHandle window) = 0;
    // The window's own content; its size need not equal the frame's.
    virtual ScreenResult<RgbaImage> capture_window(WindowHandle window) = 0;

    // Every monitor, in a fixed order (the overlay index of a region capture).
    virtual ScreenResult<std::vector<MonitorHandle>> list_monitors() = 0;
    // The monitor that contains a desktop point.
    virtual ScreenResult<MonitorHandle> monitor_at(ScreenPoint point) = 0;
    virtual ScreenResult<std::uint32_t> monitor_id(MonitorHandle monitor) = 0;
    // The whole monitor in physical desktop pixels.
    virtual ScreenResult<Bounds> monitor_frame(MonitorHandle monitor) = 0;
    // DPI / 96.
    virtual ScreenResult<float> monitor_scale_factor(MonitorHandle monitor) = 0;
    // The whole monitor in physical pixels: the image's size equals the monitor frame's.
    virtual ScreenResult<RgbaImage> capture_monitor(MonitorHandle monitor) = 0;

    // The mouse pointer in physical desktop pixels; the error is the system's text of the failure.
    virtual ScreenResult<ScreenPoint> cursor_position() = 0;
};

}  // namespace tavelmorn
