/*
 * Lists the active XRandR monitors, finds one by point or primary flag, and reads the desktop's
 * font DPI. The lookups work on a list already fetched, so several questions can be put to the
 * same snapshot. The DPI can be parsed from resource text the caller holds or from the root
 * window's property as it stands now; both ways end in the same parser.
 */
#include "platform/linux/xrandr_monitors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/linux/x11_properties.h"
#include "platform/linux/x11_resources.h"

namespace tavelmorn::linux_backend {
namespace {

// Frees the whole array that XRRGetMonitors returns in one call. The owner is therefore a
// unique_ptr to a single object, and elements are reached through get()[i].
struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* monitors) const {
        if (monitors != nullptr) XRRFreeMonitors(monitors);
    }
};
struct XrmDeleter {
    void operator()(XrmDatabase database) const {
        if (database != nullptr) XrmDestroyDatabase(database);
    }
};

std::string atom_name(Display* display, Atom atom) {
    XOwned<char> name(XGetAtomName(display, atom));
    return name ? std::string(name.get()) : std::string();
}

// The RESOURCE_MANAGER property of the first screen's root window, as the desktop last set it.
std::string resource_manager_now(X11Connection& connection) {
    Display* display = connection.display();
    const Atom property = XInternAtom(display, "RESOURCE_MANAGER", False);
    auto value = read_property(connection, RootWindow(display, 0), property, XA_STRING);
    // A failed read and an unset property both give an empty string, which xft_dpi takes as no
    // DPI.
    if (!value || !*value || (*value)->format != 8) return {};
    const std::vector<unsigned char>& bytes = (*value)->bytes;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<XrandrMonitor> xrandr_monitors(Display* display) {
    std::vector<XrandrMonitor> out;
    int count = 0;
    // True asks for active monitors only.
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    if (!monitors) return out;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
        // Must come before the casts to unsigned below, where a negative size would turn into a
        // huge one.
        if (m.width <= 0 || m.height <= 0) continue;
        out.push_back(XrandrMonitor{
            .id = static_cast<std::uint32_t>(m.name),
            .name = atom_name(display, m.name),
            .bounds =
                Bounds{m.x, m.y, static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height)},
            .primary = m.primary != 0,
        });
    }
    return out;
}

std::optional<XrandrMonitor> monitor_at(const std::vector<XrandrMonitor>& monitors, std::int32_t x,
                                        std::int32_t y) {
    for (const XrandrMonitor& m : monitors) {
        // The sums are done in 64 bits, so a monitor near the top of the 32-bit range cannot
        // overflow. Right and bottom edges are exclusive: with two 1920-wide monitors side by side
        // from 0, x = 1919 is on the first and x = 1920 on the second. Where monitors overlap, the
        // first in the list wins.
        const std::int64_t left = m.bounds.x;
        const std::int64_t top = m.bounds.y;
        if (x >= left && y >= top && x < left + std::int64_t{m.bounds.width} &&
            y < top + std::int64_t{m.bounds.height})
            return m;
    }
    return std::nullopt;
}

std::optional<XrandrMonitor> primary_of(const std::vector<XrandrMonitor>& monitors) {
    for (const XrandrMonitor& m : monitors) {
        if (m.primary) return m;
    }
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
}

std::optional<double> xft_dpi(std::string_view resource_manager) {
    if (resource_manager.empty()) return std::nullopt;
    // Xlib requires this before other Xrm calls.
    XrmInitialize();
    // A string_view need not end in NUL, but XrmGetStringDatabase expects a C string.
    std::string text(resource_manager);
    std::unique_ptr<std::remove_pointer_t<XrmDatabase>, XrmDeleter> database(
        XrmGetStringDatabase(text.c_str()));
    if (!database) return std::nullopt;
    char* type = nullptr;
    XrmValue value{};
    if (!XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) || value.addr == nullptr)
        return std::nullopt;
    // The size of a string resource includes its closing NUL: "96" arrives with size 3 - 0, that
    // is two digits and the NUL, and two characters are kept. The test for 0 stops the unsigned
    // subtraction from wrapping.
    std::string dpi_text(value.addr, value.size > 0 ? value.size - 1 : 0);
    char* end = nullptr;
    const double dpi = std::strtod(dpi_text.c_str(), &end);
    // An unmoved end pointer means no number was found. Text after a number is tolerated, so
    // "120x" gives 120, while "inf", "nan", zero and negatives count as unset.
    if (end == dpi_text.c_str() || !std::isfinite(dpi) || dpi <= 0.0) return std::nullopt;
    return dpi;
}

std::optional<double> xft_dpi(X11Connection& connection) {
    return xft_dpi(resource_manager_now(connection));
}

double xft_scale_factor(std::string_view resource_manager) {
    // A DPI of 144 gives 1.5; without a usable value 96 / 96 gives 1.0.
    return xft_dpi(resource_manager).value_or(96.0) / 96.0;
}

}  // namespace tavelmorn::linux_backend
