/*
 * Opens and closes the windows around a capture by handing options to the Shell and addressing
 * each window by its label. Overlays are built hidden and then placed over a monitor in physical
 * pixels, while the countdown gets its logical position already in its options. Closing goes by
 * label prefix, so no list of open windows has to be kept here.
 */
#include "capture/capture_windows.h"

#include <fmt/format.h>

#include <string_view>

namespace tavelmorn {

namespace {

// Matching by label also reaches a window whose opening stopped halfway, such as an overlay that
// was built but could not be placed.
void close_windows_with_prefix(AppHandle& app, std::string_view prefix) {
    for (const std::string& label : app.shell().window_labels()) {
        if (label.starts_with(prefix)) close_window(app, label);
    }
}

}  // namespace

// The number goes into both the label and the page's query: n = 1 gives "overlay-1" and
// "overlay.html?m=1".
WindowOptions overlay_window_options(std::size_t n) {
    WindowOptions options;
    options.label = fmt::format("{}{}", k_overlay_label_prefix, n);
    options.url = fmt::format("overlay.html?m={}", n);
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.resizable = false;
    options.visible = false;
    options.shadow = false;
    return options;
}

WindowOptions countdown_window_options(const std::string& label, LogicalPosition position) {
    WindowOptions options;
    options.label = label;
    options.url = "countdown.html";
    options.title = k_countdown_title;
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.resizable = false;
    options.visible = false;
    // The countdown must never take the focus from the window the user is about to capture.
    options.focused = false;
    options.focusable = false;
    options.inner_size = LogicalSize{k_countdown_side, k_countdown_side};
    options.position = position;
    return options;
}

// Bounds are physical pixels but the window's side is logical, so the centre is divided by the
// scale before half the side is subtracted. With x = 1920, width = 2560 and scale 1.25: (1920 +
// 1280) / 1.25 - 60 = 2500.
LogicalPosition countdown_position(const std::optional<ShellMonitor>& monitor) {
    if (!monitor) return LogicalPosition{340.0, 240.0};
    const double s = monitor->scale_factor;
    const double half = k_countdown_side / 2.0;
    return LogicalPosition{
        (static_cast<double>(monitor->bounds.x) + static_cast<double>(monitor->bounds.width) * 0.5) / s -
            half,
        (static_cast<double>(monitor->bounds.y) + static_cast<double>(monitor->bounds.height) * 0.5) / s -
            half,
    };
}

// Each monitor query can fail or succeed without a monitor, so both levels are checked before the
// value is used; either case falls through to the next choice.
std::optional<ShellMonitor> countdown_monitor(Shell& shell) {
    if (const auto cursor = shell.cursor_position()) {
        if (auto at_cursor = shell.monitor_from_point(*cursor); at_cursor && at_cursor->has_value())
            return **at_cursor;
    }
    if (auto primary = shell.primary_monitor(); primary && primary->has_value()) return **primary;
    return std::nullopt;
}

ShellResult<void> open_overlay_window(AppHandle& app, std::size_t n, const Bounds& bounds) {
    Shell& shell = app.shell();
    const WindowOptions options = overlay_window_options(n);
    if (auto built = shell.build_window(options); !built) return built;
    // Placed and sized while still invisible, so the overlay does not appear first at some default
    // spot. Both calls use physical pixels and need no scale.
    if (auto placed = shell.set_position(options.label, PhysicalPosition{bounds.x, bounds.y}); !placed)
        return placed;
    if (auto sized = shell.set_size(options.label, PhysicalSize{bounds.width, bounds.height}); !sized)
        return sized;
    if (auto shown = shell.show(options.label); !shown) return shown;
    // Focused right after showing, so the last monitor's overlay ends up with the keyboard.
    return shell.set_focus(options.label);
}

ShellResult<void> open_countdown_window(AppHandle& app, const std::string& label) {
    Shell& shell = app.shell();
    // The pointer is read once, at build time; moving it to another monitor afterwards does not
    // move the countdown.
    const LogicalPosition position = countdown_position(countdown_monitor(shell));
    return shell.build_window(countdown_window_options(label, position));
}

void close_window(AppHandle& app, const std::string& label) {
    // A label without a window, or a window already going, is not an error for the flow.
    (void)app.shell().destroy(label);
}

void close_overlay_windows(AppHandle& app) {
    close_windows_with_prefix(app, k_overlay_label_prefix);
}

void close_countdown_windows(AppHandle& app) {
    close_windows_with_prefix(app, k_countdown_label_prefix);
}

}  // namespace tavelmorn
