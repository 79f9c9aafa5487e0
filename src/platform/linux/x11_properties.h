#pragma once

// Window properties as the X11 backend reads them: the one reader that the screen capture and the
// accessibility's window list share, so that both see the same pid, title and state of a window.
// Only the backend's .cpp files include this header; it pulls in Xlib.

#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"

namespace tavelmorn::linux_backend {

// The atoms the backend asks about, interned once per connection.
struct X11Atoms {
    Atom net_supporting_wm_check = None;
    Atom net_client_list_stacking = None;
    Atom net_wm_pid = None;
    Atom net_wm_name = None;
    Atom utf8_string = None;
    Atom net_wm_state = None;
    Atom net_wm_state_above = None;
    Atom net_wm_state_hidden = None;
    Atom net_frame_extents = None;
    Atom net_wm_window_type = None;
    Atom net_wm_window_type_desktop = None;
    Atom net_wm_window_type_dock = None;
    Atom wm_state = None;
    Atom compound_text = None;

    static X11Atoms intern(Display* display);
};

// One property's value: 8-bit data as bytes, 32-bit data as one unsigned long per item (Xlib's
// representation, whatever the width of long).
struct X11Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
    std::vector<unsigned long> items;
};

// The property, none when the window does not have it (or has it with another type than asked for),
// or the error when the window is gone. `type` AnyPropertyType takes every type.
std::expected<std::optional<X11Property>, X11Error> read_property(X11Connection& connection, Window window,
                                                                  Atom property, Atom type);

// The items of a 32-bit property (CARDINAL, ATOM, WINDOW), none when absent.
std::expected<std::optional<std::vector<unsigned long>>, X11Error> read_items(X11Connection& connection,
                                                                              Window window, Atom property,
                                                                              Atom type);

// A text property as UTF-8: UTF8_STRING as lossy UTF-8, STRING as Latin-1, COMPOUND_TEXT through
// Xlib's converter. None when absent.
std::expected<std::optional<std::string>, X11Error> read_text(X11Connection& connection,
                                                              const X11Atoms& atoms, Window window,
                                                              Atom property);

// The class part of WM_CLASS ("instance\0class\0"), none when absent or empty.
std::optional<std::string> wm_class_name(const X11Property& wm_class);

// The process that _NET_WM_PID names, none when the window names none.
std::expected<std::optional<std::uint32_t>, X11Error> window_pid(X11Connection& connection,
                                                                 const X11Atoms& atoms, Window window);

// _NET_WM_NAME (UTF8_STRING) as lossy UTF-8, else WM_NAME as `read_text` reads it; a window without
// a name has the empty title, as an untitled window has elsewhere.
std::expected<std::string, X11Error> window_title(X11Connection& connection, const X11Atoms& atoms,
                                                  Window window);

// Whether the window's WM_STATE is IconicState: the window manager has minimised it.
std::expected<bool, X11Error> wm_state_iconic(X11Connection& connection, const X11Atoms& atoms,
                                              Window window);

// _NET_FRAME_EXTENTS: the decorations the window manager draws around the client.
struct FrameExtents {
    std::int64_t left = 0;
    std::int64_t right = 0;
    std::int64_t top = 0;
    std::int64_t bottom = 0;
};
// None when the window manager states none (fewer than four items count as none).
std::expected<std::optional<FrameExtents>, X11Error> frame_extents(X11Connection& connection,
                                                                   const X11Atoms& atoms, Window window);

}  // namespace tavelmorn::linux_backend
