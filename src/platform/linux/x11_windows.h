#pragma once

// The questions about one X window, other than its properties (x11_properties.h), that the screen
// capture and the accessibility's window list both ask. A window can go at any moment; each answer
// is then the error the server sent, for the caller to skip the window or report it gone. Only the
// backend's .cpp files include this header; it pulls in Xlib.

#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <vector>

#include "platform/linux/x11_connection.h"

namespace tavelmorn::linux_backend {

std::expected<XWindowAttributes, X11Error> window_attributes(X11Connection& connection, Window window);

// Where the window's own (0, 0), inside its border, lies on the root window.
struct RootPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
std::expected<RootPosition, X11Error> root_position(X11Connection& connection, Window window, Window root);

// The window's place in the tree; the children bottom to top.
struct X11Tree {
    Window root = None;
    Window parent = None;
    std::vector<Window> children;
};
std::expected<X11Tree, X11Error> query_tree(X11Connection& connection, Window window);

}  // namespace tavelmorn::linux_backend
