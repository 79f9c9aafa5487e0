/*
 * Answers questions about the desktop (pointer, monitors, scale) over an X connection that
 * XDesktop owns. Its methods hold the mutex for the whole exchange with the server, because
 * X11Connection leaves serialising to its owner. The free cursor_position takes no lock, so a
 * caller with its own connection must serialise its use itself.
 */
#include "platform/linux/x11_desktop.h"

#include <X11/Xlib.h>

#include <optional>

#include "platform/linux/desktop_scale.h"

namespace tavelmorn::linux_backend {

std::expected<PointerPosition, std::string> cursor_position(X11Connection& connection) {
    Display* display = connection.display();
    Window root = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    X11ErrorTrap trap(connection);
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x, &win_y,
                       &mask))
        return std::unexpected(std::string("the pointer is on another screen"));
    // XQueryPointer waits for its reply, so an error to it has already been recorded and no extra
    // round trip is needed.
    if (const std::optional<X11Error> error = trap.error())
        return std::unexpected("the pointer cannot be read (" + connection.error_text(*error) + ")");
    return PointerPosition{root_x, root_y};
}

std::expected<std::unique_ptr<XDesktop>, std::string> XDesktop::open(const std::string& display_name) {
    auto connection = X11Connection::open(display_name);
    if (!connection) return std::unexpected(connection.error());
    return std::unique_ptr<XDesktop>(new XDesktop(std::move(*connection)));
}

std::expected<PointerPosition, std::string> XDesktop::cursor_position() {
    std::lock_guard lock(m_mutex);
    // The qualified name picks the free function; unqualified, the call would find this member
    // instead.
    return linux_backend::cursor_position(*m_connection);
}

std::vector<XrandrMonitor> XDesktop::monitors() {
    std::lock_guard lock(m_mutex);
    return xrandr_monitors(m_connection->display());
}

double XDesktop::scale_factor() {
    std::lock_guard lock(m_mutex);
    return read_desktop_scale(*m_connection).scale_factor;
}

}  // namespace tavelmorn::linux_backend
