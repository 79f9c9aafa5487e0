#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/geometry.h"
#include "platform/linux/x11_connection.h"

// Xlib's own spelling, so that this header does not pull in Xlib.
typedef struct _XDisplay Display;

namespace tavelmorn::linux_backend {

// One monitor of the X screen as XRandR describes it. GDK lists only the outputs; monitors that were
// defined with `xrandr --setmonitor` (several on one output, as on a split Xvfb screen) exist only
// in XRRGetMonitors, so that is the list every part of the backend uses.
struct XrandrMonitor {
    // The monitor's name atom: a u32 that stays the same for the life of the X server, whatever
    // order the monitors are listed in.
    std::uint32_t id = 0;
    std::string name;
    // Physical desktop pixels.
    Bounds bounds;
    bool primary = false;
};

// The active monitors in the server's order.
std::vector<XrandrMonitor> xrandr_monitors(Display* display);

// The first monitor holding the point, none when no monitor does.
std::optional<XrandrMonitor> monitor_at(const std::vector<XrandrMonitor>& monitors, std::int32_t x,
                                        std::int32_t y);
// The monitor flagged primary; the first monitor when none is (X servers without a primary output
// flag none), none without monitors.
std::optional<XrandrMonitor> primary_of(const std::vector<XrandrMonitor>& monitors);

// The Xft.dpi resource; none when it is unset or not a positive number.
std::optional<double> xft_dpi(std::string_view resource_manager);
// The same, read from the root window's RESOURCE_MANAGER property now (the copy Xlib keeps from the
// time the connection opened goes stale when the desktop changes the value).
std::optional<double> xft_dpi(X11Connection& connection);
// The Xft.dpi resource divided by 96; 1.0 when it is unset or not a positive number. The program's
// scale factor also counts GTK's window scale: desktop_scale.h.
double xft_scale_factor(std::string_view resource_manager);

}  // namespace tavelmorn::linux_backend
