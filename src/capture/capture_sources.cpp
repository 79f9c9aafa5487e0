/*
 * Turns what is on screen into Capture values: pixels come from ScreenCapture, are encoded as PNG
 * and joined with a monitor's geometry, scale and id and with the fields of a source window. The
 * monitor paths (under the cursor, by id, or all of them for a freeze) settle the monitor and the
 * source first and then meet in capture_monitor. Window mode picks its window and fills its
 * capture itself, because there the source is also the thing captured. Errors travel up as
 * std::expected, so a caller gets a finished capture or a message, not a half-filled one.
 */
#include "capture/capture_sources.h"

#include <cmath>
#include <limits>

#include "image/png.h"
#include "platform/process_info.h"

namespace tavelmorn {

namespace {

// Converting a double that does not fit the integer type is undefined behaviour, so out-of-range
// values are settled before the cast. As int32, 3e9 becomes 2147483647; as uint32, -5.0 becomes 0;
// 10.9 becomes 10, since the cast drops the fraction.
template <typename Int>
Int saturate(double value) {
    // NaN has to go first: it compares false with both limits and would otherwise reach the cast.
    if (std::isnan(value)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (value <= lo) return std::numeric_limits<Int>::min();
    if (value >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

CaptureError failed(std::string text) {
    return CaptureError::failed(std::move(text));
}

// std::unexpected converts to any std::expected with the same error type, so this one helper
// serves functions that return a capture, a list of captures or PNG bytes.
std::unexpected<CaptureError> fail(std::string text) {
    return std::unexpected(failed(std::move(text)));
}

std::expected<std::vector<std::uint8_t>, CaptureError> encode(const RgbaImage& image) {
    auto png = encode_png(image);
    if (!png) return fail(std::move(png.error().message));
    return std::move(*png);
}

// Called only when there is a source window, so has_process separates a real pid from the default
// of a capture without one. The exe name is looked up by pid at this moment, while the other
// fields were read earlier with the window.
void set_source(Capture& capture, const System& system, const WindowInfo& source) {
    capture.app_name = source.app_name;
    capture.exe_name = process_info(system, source.pid);
    capture.window_title = source.title;
    capture.has_process = true;
    capture.pid = source.pid;
}

}  // namespace

Bounds saturating_bounds(double x, double y, double width, double height) {
    return Bounds{saturate<std::int32_t>(x), saturate<std::int32_t>(y), saturate<std::uint32_t>(width),
                  saturate<std::uint32_t>(height)};
}

std::string capture_error_text(const ScreenCaptureError& error) {
    return error.message;
}

std::expected<Bounds, std::string> monitor_bounds(ScreenCapture& screen, MonitorHandle monitor) {
    auto frame = screen.monitor_frame(monitor);
    if (!frame) return std::unexpected(capture_error_text(frame.error()));
    return *frame;
}

// Image, frame, scale and id are separate queries, and each can fail on its own even after the
// pixels were taken; a late failure discards the PNG already encoded.
std::expected<Capture, CaptureError> capture_monitor(ScreenCapture& screen, const System& system,
                                                     MonitorHandle monitor, CaptureMode mode,
                                                     const std::optional<WindowInfo>& source) {
    auto image = screen.capture_monitor(monitor);
    if (!image) return fail(capture_error_text(image.error()));
    auto rect = monitor_bounds(screen, monitor);
    if (!rect) return fail(std::move(rect.error()));
    auto png = encode(*image);
    if (!png) return std::unexpected(std::move(png.error()));
    image->pixels = {};

    Capture capture;
    capture.png = std::move(*png);
    if (source) set_source(capture, system, *source);
    const auto scale = screen.monitor_scale_factor(monitor);
    if (!scale) return fail(capture_error_text(scale.error()));
    const auto id = screen.monitor_id(monitor);
    if (!id) return fail(capture_error_text(id.error()));
    capture.scale_factor = static_cast<double>(*scale);
    // The captured area is the whole monitor here, so both rectangles are equal. In window mode
    // they differ: bounds is the window's frame and monitor_bounds the monitor it is on.
    capture.bounds = *rect;
    capture.monitor_bounds = *rect;
    capture.monitor_id = *id;
    capture.mode = mode;
    return capture;
}

// Works in two passes: the first picks a window by its collected info, the second finds the handle
// belonging to that info, because the monitor and image queries take a handle.
std::expected<Capture, CaptureError> capture_frontmost_window(ScreenCapture& screen, const System& system) {
    auto windows = screen.list_windows();
    if (!windows) return fail(capture_error_text(windows.error()));
    const std::uint32_t own_pid = system.current_process_id();
    std::optional<WindowInfo> chosen;
    // The first qualifying entry wins, so "frontmost" rests on the order in which the infos
    // arrive. Moving the entry out of the list is fine because the loop ends at once.
    for (auto& info : collect_window_infos(screen, *windows)) {
        if (qualifies_as_source(info, own_pid)) {
            chosen = std::move(info);
            break;
        }
    }
    if (!chosen) return std::unexpected(CaptureError::no_window());

    // The id is only the handle's low half: the first window in list order that matches is taken.
    std::optional<WindowHandle> handle;
    // Example: handle 0x1'0000'2A4C masked with 0xFFFF'FFFF leaves 0x2A4C, which matches a chosen
    // id of 10828.
    for (const WindowHandle window : *windows) {
        if (static_cast<std::uint32_t>(window & 0xFFFF'FFFFULL) == chosen->id) {
            handle = window;
            break;
        }
    }
    if (!handle) return std::unexpected(CaptureError::no_window());

    // Asked before the image is taken, so a window whose monitor cannot be determined ends the
    // capture before any pixels are read or encoded.
    const auto monitor = screen.window_monitor(*handle);
    if (!monitor) return fail(capture_error_text(monitor.error()));
    auto image = screen.capture_window(*handle);
    if (!image) return fail(capture_error_text(image.error()));
    auto png = encode(*image);
    if (!png) return std::unexpected(std::move(png.error()));
    image->pixels = {};

    Capture capture;
    capture.png = std::move(*png);
    set_source(capture, system, *chosen);
    // Uses the frame held in the chosen info, not a new query after the image was taken. The frame
    // arrives as doubles, hence the saturating conversion: a width of -1.0 would become 0.
    capture.bounds = saturating_bounds(chosen->x, chosen->y, chosen->width, chosen->height);
    auto rect = monitor_bounds(screen, *monitor);
    if (!rect) return fail(std::move(rect.error()));
    const auto scale = screen.monitor_scale_factor(*monitor);
    if (!scale) return fail(capture_error_text(scale.error()));
    const auto id = screen.monitor_id(*monitor);
    if (!id) return fail(capture_error_text(id.error()));
    capture.monitor_bounds = *rect;
    capture.scale_factor = static_cast<double>(*scale);
    capture.monitor_id = *id;
    capture.mode = CaptureMode::Window;
    return capture;
}

std::expected<Capture, CaptureError> capture_monitor_under_cursor(ScreenCapture& screen, const System& system,
                                                                  CaptureMode mode) {
    const auto cursor = screen.cursor_position();
    if (!cursor) return fail(capture_error_text(cursor.error()));
    const auto monitor = screen.monitor_at(*cursor);
    if (!monitor) return fail(capture_error_text(monitor.error()));
    // Two levels of result: an error stops the capture, while a successful answer holding no
    // window goes on and yields a capture without source fields.
    auto source = frontmost_other_window(screen, system);
    if (!source) return fail(std::move(source.error()));
    return capture_monitor(screen, system, *monitor, mode, *source);
}

// Handles are listed afresh and matched by id, so a region request has to keep only the number,
// not a handle, while a countdown runs.
std::expected<Capture, CaptureError> capture_monitor_by_id(ScreenCapture& screen, const System& system,
                                                           std::uint32_t monitor_id) {
    const auto monitors = screen.list_monitors();
    if (!monitors) return fail(capture_error_text(monitors.error()));
    // The monitor is looked up before the source window is read. A monitor whose id cannot be
    // read cannot be the one asked for.
    std::optional<MonitorHandle> found;
    for (const MonitorHandle monitor : *monitors) {
        const auto id = screen.monitor_id(monitor);
        if (id && *id == monitor_id) {
            found = monitor;
            break;
        }
    }
    if (!found) return fail("the monitor of the region is gone");
    auto source = frontmost_other_window(screen, system);
    if (!source) return fail(std::move(source.error()));
    return capture_monitor(screen, system, *found, CaptureMode::Region, *source);
}

std::expected<std::vector<Capture>, CaptureError> freeze_all_monitors(ScreenCapture& screen,
                                                                      const System& system) {
    const auto monitors = screen.list_monitors();
    if (!monitors) return fail(capture_error_text(monitors.error()));
    // Read once, before the first image, so a change of the front window while the monitors are
    // being taken cannot give the frozen images different sources.
    auto source = frontmost_other_window(screen, system);
    if (!source) return fail(std::move(source.error()));
    std::vector<Capture> captures;
    captures.reserve(monitors->size());
    for (const MonitorHandle monitor : *monitors) {
        // Returning on failure instead of skipping the monitor keeps positions aligned:
        // captures[2] belongs to the third listed monitor, and the overlay numbers depend on that.
        auto capture = capture_monitor(screen, system, monitor, CaptureMode::Region, *source);
        if (!capture) return std::unexpected(std::move(capture.error()));
        captures.push_back(std::move(*capture));
    }
    return captures;
}

std::expected<Capture, CaptureError> capture_mode(ScreenCapture& screen, const System& system,
                                                  CaptureMode mode) {
    if (mode == CaptureMode::Window) return capture_frontmost_window(screen, system);
    return capture_monitor_under_cursor(screen, system, mode);
}

}  // namespace tavelmorn
