#pragma once

// Window properties as the X11 backend reads them. Only the backend's .cpp files include this
// header; it pulls in Xlib.

#include <X11/Xlib.h>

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
std::expected<std::optional<std::string>, X11Error> read_text(X11Connection& connection, const X11Atoms& atoms,
                                                              Window window, Atom property);

// The class part of WM_CLASS ("instance\0class\0"), none when absent or empty.
std::optional<std::string> wm_class_name(const X11Property& wm_class);

}  // namespace tavelmorn::linux_backend
