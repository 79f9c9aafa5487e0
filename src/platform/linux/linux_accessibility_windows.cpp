// The X side of the accessibility backend: which top-level windows exist, whose they are, where they
// are and what they are called, read as the screen capture reads them (x11_properties.h), so that a
// source window is found by the very title and pid the capture recorded. The connection is opened
// for the one listing: the reading calls it from a worker thread of its own, and a connection of
// its own needs no lock against the capture's. A window that disappears mid-way answers errors on this
// connection only (x11_connection.h), and costs one skipped answer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/linux_accessibility.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_properties.h"
#include "platform/linux/x11_windows.h"

namespace tavelmorn::linux_backend {

std::vector<TopLevelWindow> x11_top_level_windows() {
    auto opened = X11Connection::open();
    if (!opened) return {};
    X11Connection& connection = **opened;
    const X11Atoms atoms = X11Atoms::intern(connection.display());
    const Window root = DefaultRootWindow(connection.display());

    // Both lists run bottom to top; the program wants the frontmost first.
    std::vector<Window> windows;
    if (auto managed = read_items(connection, root, atoms.net_client_list_stacking, XA_WINDOW);
        managed && *managed && !(*managed)->empty()) {
        windows.assign((*managed)->begin(), (*managed)->end());
    } else {
        auto tree = query_tree(connection, root);
        if (!tree) return {};
        windows = std::move(tree->children);
    }
    std::reverse(windows.begin(), windows.end());

    std::vector<TopLevelWindow> out;
    out.reserve(windows.size());
    for (const Window window : windows) {
        TopLevelWindow info;
        info.handle = window;
        info.pid = window_pid(connection, atoms, window).value_or(std::nullopt).value_or(0);

        auto attributes = window_attributes(connection, window);
        if (!attributes) continue;  // gone since the list was read
        // A minimised window is unmapped here but still counts as shown, as it does on Windows.
        info.visible =
            attributes->map_state == IsViewable || wm_state_iconic(connection, atoms, window).value_or(false);

        if (auto origin = root_position(connection, window, root)) {
            ScreenRect rect{
                .x = origin->x, .y = origin->y, .width = attributes->width, .height = attributes->height};
            // The window manager's decorations belong to the window's rectangle, as on Windows.
            if (auto extents = frame_extents(connection, atoms, window); extents && *extents) {
                const FrameExtents& e = **extents;
                rect.x -= static_cast<std::int32_t>(e.left);
                rect.y -= static_cast<std::int32_t>(e.top);
                rect.width += static_cast<std::int32_t>(e.left + e.right);
                rect.height += static_cast<std::int32_t>(e.top + e.bottom);
            }
            info.rect = rect;
        }

        info.title = window_title(connection, atoms, window).value_or(std::string());
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace tavelmorn::linux_backend
