#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "image/geometry.h"
#include "platform/app_handle.h"
#include "platform/shell.h"

namespace tavelmorn {

// The windows the capture flow opens around a capture: one region overlay per frozen monitor and
// the small countdown window.

inline constexpr const char* k_overlay_label_prefix = "overlay-";
inline constexpr const char* k_countdown_label_prefix = "countdown-";
inline constexpr const char* k_countdown_title = "Tavelmorn Screenshot countdown";
// The countdown window's square side in logical pixels.
inline constexpr double k_countdown_side = 120.0;

// The builder options of overlay n (invisible until it has been placed).
WindowOptions overlay_window_options(std::size_t n);
// The builder options of a countdown window at a logical position.
WindowOptions countdown_window_options(const std::string& label, LogicalPosition position);

// The logical position that centres the countdown square on the monitor; (340, 240) without one.
LogicalPosition countdown_position(const std::optional<ShellMonitor>& monitor);

// The monitor under the mouse pointer, else the primary monitor, else none: a failing query only
// moves the countdown elsewhere.
std::optional<ShellMonitor> countdown_monitor(Shell& shell);

// Builds "overlay-<n>" over the monitor's bounds (physical pixels), shows and focuses it. The first
// step that fails ends the operation with its error; a window already built stays open.
// Main thread.
ShellResult<void> open_overlay_window(AppHandle& app, std::size_t n, const Bounds& bounds);

// Builds the countdown window invisible, centred on the monitor under the cursor. Runs off the
// main thread; the window is shown by the main thread later.
ShellResult<void> open_countdown_window(AppHandle& app, const std::string& label);

// Destroys the window with that label, if any, ignoring every error. Main thread.
void close_window(AppHandle& app, const std::string& label);
// Destroys every window whose label begins "overlay-". Main thread.
void close_overlay_windows(AppHandle& app);
// Destroys every window whose label begins "countdown-". Main thread.
void close_countdown_windows(AppHandle& app);

}  // namespace tavelmorn
