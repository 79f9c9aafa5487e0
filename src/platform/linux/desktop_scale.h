#pragma once

// The desktop's scale on X11, read as GTK reads it, so that the scale factor the program writes
// into its records, the sizes of its windows and the way its pages are drawn all agree with each
// other and with the other GTK programs on the desktop.
//
// GTK has two numbers: an integer window scale (GDK_SCALE, else the XSETTINGS value
// Gdk/WindowScalingFactor) by which it draws everything, and a text resolution in dpi (the
// XSETTINGS Xft/DPI, or Gdk/UnscaledDPI beside a window scale from XSETTINGS, else the Xft.dpi
// resource; times GDK_DPI_SCALE). Desktops set them in two ways: KDE and others set Xft.dpi alone
// (192 for 200 %, 144 for 150 %); GNOME sets the window scale and keeps the text resolution at 96
// per window-scale unit. The desktop's scale factor, physical pixels per logical pixel, is the
// larger of the window scale and the text resolution over 96.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "platform/linux/x11_connection.h"

namespace tavelmorn::linux_backend {

// What the scale is read from; an empty field is a value the desktop does not set.
struct DesktopScaleSources {
    std::optional<std::string> gdk_scale{};                     // the environment's GDK_SCALE
    std::optional<std::string> gdk_dpi_scale{};                 // the environment's GDK_DPI_SCALE
    std::optional<std::int32_t> xsettings_window_scale{};       // Gdk/WindowScalingFactor
    std::optional<std::int32_t> xsettings_dpi_1024{};           // Xft/DPI, in 1/1024 dpi
    std::optional<std::int32_t> xsettings_unscaled_dpi_1024{};  // Gdk/UnscaledDPI, in 1/1024 dpi
    std::optional<double> xft_dpi{};                            // the Xft.dpi resource
};

struct DesktopScale {
    // GTK's integer window scale: GTK units are this many physical pixels.
    int window_scale = 1;
    // GTK's text resolution.
    double text_dpi = 96.0;
    // Physical pixels per logical pixel of the desktop.
    double scale_factor = 1.0;
};

DesktopScale desktop_scale(const DesktopScaleSources& sources);

// The integer settings of an XSETTINGS property (_XSETTINGS_SETTINGS) by name; none when the
// bytes are not a well-formed property.
std::optional<std::map<std::string, std::int32_t>> xsettings_integers(std::span<const std::uint8_t> property);

// The sources as the desktop sets them now: this process's environment, the XSETTINGS manager of
// the first screen, and the root window's RESOURCE_MANAGER.
DesktopScaleSources read_desktop_scale_sources(X11Connection& connection);
DesktopScale read_desktop_scale(X11Connection& connection);

// The zoom level of a web view that makes one CSS pixel one logical pixel of a desktop of this
// scale factor. WebKitGTK draws a CSS pixel as GTK's window scale times GTK's text resolution over
// 96 physical pixels on its own, before any zoom level.
double web_view_zoom(double scale_factor, int gtk_window_scale, double gtk_text_dpi);

}  // namespace tavelmorn::linux_backend
