/*
 * Asks the server for a window's attributes, its position on the root and its neighbours in the
 * tree. Each function sets an error trap, makes one Xlib call and returns the trapped error if
 * there is one. When the call fails with nothing trapped, it reports BadWindow, so a failed call
 * does not pass for an answer.
 */
#include "platform/linux/x11_windows.h"

#include <optional>

#include "platform/linux/x11_resources.h"

namespace tavelmorn::linux_backend {

std::expected<XWindowAttributes, X11Error> window_attributes(X11Connection& connection, Window window) {
    X11ErrorTrap trap(connection);
    // Zeroed first; returned only after both the trap and the status report success.
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(connection.display(), window, &attributes);
    if (const std::optional<X11Error> error = trap.error()) return std::unexpected(*error);
    if (ok == 0) return std::unexpected(X11Error{.error_code = BadWindow});
    return attributes;
}

std::expected<RootPosition, X11Error> root_position(X11Connection& connection, Window window, Window root) {
    X11ErrorTrap trap(connection);
    int root_x = 0;
    int root_y = 0;
    Window child = None;
    // Translates the window's (0, 0) into root coordinates, which also works for a window nested
    // below other windows, where its own x and y are relative to the parent.
    const Bool same_screen =
        XTranslateCoordinates(connection.display(), window, root, 0, 0, &root_x, &root_y, &child);
    if (const std::optional<X11Error> error = trap.error()) return std::unexpected(*error);
    // False also when the server answered with an error that a handler in front of ours took.
    if (!same_screen) return std::unexpected(X11Error{.error_code = BadWindow});
    return RootPosition{root_x, root_y};
}

std::expected<X11Tree, X11Error> query_tree(X11Connection& connection, Window window) {
    X11ErrorTrap trap(connection);
    X11Tree tree;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status ok = XQueryTree(connection.display(), window, &tree.root, &tree.parent, &children, &count);
    // Owns the child list before the error checks, so early returns free it too.
    XOwned<Window> owned(children);
    if (const std::optional<X11Error> error = trap.error()) return std::unexpected(*error);
    if (ok == 0) return std::unexpected(X11Error{.error_code = BadWindow});
    // Xlib leaves the pointer null for a window without children; the vector then stays empty.
    if (children != nullptr) tree.children.assign(children, children + count);
    return tree;
}

}  // namespace tavelmorn::linux_backend
