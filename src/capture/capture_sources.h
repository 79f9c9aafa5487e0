#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_error.h"
#include "capture/window_info.h"
#include "platform/screen_capture.h"
#include "platform/system.h"
#include "record/capture.h"

namespace tavelmorn {

// The pixels of a capture, with where they came from. The caller has already hidden the
// program's own windows; every operation runs on the caller's thread and keeps no state.

// Every monitor in the layer's order, all with mode region and the same source window. The first
// failure discards what was taken: there is no partial freeze. No monitor gives an empty list.
std::expected<std::vector<Capture>, CaptureError> freeze_all_monitors(ScreenCapture& screen,
                                                                      const System& system);

// The monitor with that id, live, with mode region; "the monitor of the region is gone" when it
// is no longer connected.
std::expected<Capture, CaptureError> capture_monitor_by_id(ScreenCapture& screen, const System& system,
                                                           std::uint32_t monitor_id);

// Window mode takes the frontmost qualifying window; every other mode the monitor under the cursor.
std::expected<Capture, CaptureError> capture_mode(ScreenCapture& screen, const System& system,
                                                  CaptureMode mode);

// The frontmost window of another process that is neither always on top nor minimized, with its
// own content as the image and mode window.
std::expected<Capture, CaptureError> capture_frontmost_window(ScreenCapture& screen, const System& system);

// The monitor under the mouse pointer, naming the frontmost qualifying window (wherever it lies)
// as the source.
std::expected<Capture, CaptureError> capture_monitor_under_cursor(ScreenCapture& screen, const System& system,
                                                                  CaptureMode mode);

// One monitor's image; without a source window the capture has no source fields.
std::expected<Capture, CaptureError> capture_monitor(ScreenCapture& screen, const System& system,
                                                     MonitorHandle monitor, CaptureMode mode,
                                                     const std::optional<WindowInfo>& source);

// The monitor's rectangle in desktop physical pixels, or the layer's error text.
std::expected<Bounds, std::string> monitor_bounds(ScreenCapture& screen, MonitorHandle monitor);

// The display text of an error of the layer.
std::string capture_error_text(const ScreenCaptureError& error);

// A window's frame as Bounds: x and y to i32, width and height to u32, each saturating at the
// limits of its type, NaN as 0.
Bounds saturating_bounds(double x, double y, double width, double height);

}  // namespace tavelmorn
