#include "platform/linux/xrandr_monitors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/linux/desktop_scale.h"

namespace tavelmorn::linux_backend {
namespace {

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data != nullptr) XFree(data);
    }
};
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
    std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(display, atom));
    return name ? std::string(name.get()) : std::string();
}

// The RESOURCE_MANAGER property of the first screen's root window, as the desktop last set it.
std::string resource_manager_now(Display* display) {
    Atom property = XInternAtom(display, "RESOURCE_MANAGER", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, RootWindow(display, 0), property, 0, 1 << 20, False, XA_STRING,
                                    &type, &format, &count, &after, &data);
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (status != Success || type != XA_STRING || format != 8 || data == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(data), count);
}

}  // namespace

std::vector<XrandrMonitor> xrandr_monitors(Display* display) {
    std::vector<XrandrMonitor> out;
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    if (!monitors) return out;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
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
    XrmInitialize();
    std::string text(resource_manager);
    std::unique_ptr<std::remove_pointer_t<XrmDatabase>, XrmDeleter> database(
        XrmGetStringDatabase(text.c_str()));
    if (!database) return std::nullopt;
    char* type = nullptr;
    XrmValue value{};
    if (!XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) || value.addr == nullptr)
        return std::nullopt;
    std::string dpi_text(value.addr, value.size > 0 ? value.size - 1 : 0);
    char* end = nullptr;
    const double dpi = std::strtod(dpi_text.c_str(), &end);
    if (end == dpi_text.c_str() || !std::isfinite(dpi) || dpi <= 0.0) return std::nullopt;
    return dpi;
}

std::optional<double> xft_dpi(Display* display) {
    return xft_dpi(resource_manager_now(display));
}

double xft_scale_factor(std::string_view resource_manager) {
    return xft_dpi(resource_manager).value_or(96.0) / 96.0;
}

std::expected<std::unique_ptr<XDesktop>, std::string> XDesktop::open(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) {
        const char* env = std::getenv("DISPLAY");
        return std::unexpected("cannot open the X display " + (display_name.empty()
                                                                   ? std::string(env != nullptr ? env : "")
                                                                   : display_name));
    }
    return std::unique_ptr<XDesktop>(new XDesktop(display));
}

XDesktop::~XDesktop() {
    if (m_display != nullptr) XCloseDisplay(m_display);
}

std::expected<XDesktop::Point, std::string> XDesktop::cursor_position() {
    std::lock_guard lock(m_mutex);
    Window root = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &root_x, &root_y, &win_x,
                       &win_y, &mask))
        return std::unexpected(std::string("the pointer is on another screen"));
    return Point{root_x, root_y};
}

std::vector<XrandrMonitor> XDesktop::monitors() {
    std::lock_guard lock(m_mutex);
    return xrandr_monitors(m_display);
}

double XDesktop::scale_factor() {
    std::lock_guard lock(m_mutex);
    return read_desktop_scale(m_display).scale_factor;
}

}  // namespace tavelmorn::linux_backend
