#include "platform/linux/desktop_scale.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/linux/x11_properties.h"
#include "platform/linux/xrandr_monitors.h"

namespace tavelmorn::linux_backend {
namespace {

constexpr double k_base_dpi = 96.0;

std::optional<int> positive_integer(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    int value = 0;
    const char* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || at != end || value <= 0) return std::nullopt;
    return value;
}

std::optional<double> positive_number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || !std::isfinite(value) || value <= 0.0) return std::nullopt;
    return value;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The settings property of the XSETTINGS manager of the first screen; empty without a manager.
std::vector<std::uint8_t> xsettings_property(X11Connection& connection) {
    Display* display = connection.display();
    const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
    const Window owner = XGetSelectionOwner(display, selection);
    if (owner == None) return {};
    const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
    // The manager may go between the two calls; its window is then gone and the read fails.
    auto value = read_property(connection, owner, property, property);
    if (!value || !*value || (*value)->format != 8) return {};
    return std::move((*value)->bytes);
}

}  // namespace

DesktopScale desktop_scale(const DesktopScaleSources& sources) {
    DesktopScale scale;
    const std::optional<int> fixed = positive_integer(sources.gdk_scale);
    if (fixed) {
        scale.window_scale = *fixed;
    } else if (sources.xsettings_window_scale && *sources.xsettings_window_scale > 0) {
        scale.window_scale = *sources.xsettings_window_scale;
    }
    std::optional<double> dpi;
    if (!fixed && sources.xsettings_window_scale && sources.xsettings_unscaled_dpi_1024 &&
        *sources.xsettings_unscaled_dpi_1024 > 0)
        dpi = *sources.xsettings_unscaled_dpi_1024 / 1024.0;
    else if (sources.xsettings_dpi_1024 && *sources.xsettings_dpi_1024 > 0)
        dpi = *sources.xsettings_dpi_1024 / 1024.0;
    else if (sources.xft_dpi && std::isfinite(*sources.xft_dpi) && *sources.xft_dpi > 0.0)
        dpi = *sources.xft_dpi;
    scale.text_dpi = dpi.value_or(k_base_dpi) * positive_number(sources.gdk_dpi_scale).value_or(1.0);
    scale.scale_factor = std::max(static_cast<double>(scale.window_scale), scale.text_dpi / k_base_dpi);
    return scale;
}

std::optional<std::map<std::string, std::int32_t>> xsettings_integers(
    std::span<const std::uint8_t> property) {
    if (property.size() < 12) return std::nullopt;
    const bool big_endian = property[0] == 1;
    std::size_t at = 4;
    const auto card = [&](std::size_t bytes) -> std::optional<std::uint32_t> {
        if (at + bytes > property.size()) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::uint32_t byte = property[at + (big_endian ? i : bytes - 1 - i)];
            value = (value << 8) | byte;
        }
        at += bytes;
        return value;
    };
    const auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    if (!card(4)) return std::nullopt;  // serial
    const std::optional<std::uint32_t> count = card(4);
    if (!count) return std::nullopt;
    std::map<std::string, std::int32_t> out;
    for (std::uint32_t i = 0; i < *count; ++i) {
        if (at + 4 > property.size()) return std::nullopt;
        const std::uint8_t type = property[at];
        at += 2;
        const std::optional<std::uint32_t> name_length = card(2);
        if (!name_length || at + padded(*name_length) > property.size()) return std::nullopt;
        std::string name(reinterpret_cast<const char*>(property.data() + at), *name_length);
        at += padded(*name_length);
        if (!card(4)) return std::nullopt;  // last change serial
        if (type == 0) {
            const std::optional<std::uint32_t> value = card(4);
            if (!value) return std::nullopt;
            out[name] = static_cast<std::int32_t>(*value);
        } else if (type == 1) {
            const std::optional<std::uint32_t> length = card(4);
            if (!length || at + padded(*length) > property.size()) return std::nullopt;
            at += padded(*length);
        } else if (type == 2) {
            if (at + 8 > property.size()) return std::nullopt;
            at += 8;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

DesktopScaleSources read_desktop_scale_sources(X11Connection& connection) {
    DesktopScaleSources sources;
    sources.gdk_scale = environment("GDK_SCALE");
    sources.gdk_dpi_scale = environment("GDK_DPI_SCALE");
    const std::vector<std::uint8_t> property = xsettings_property(connection);
    if (auto settings = xsettings_integers(property)) {
        const auto take = [&](const char* name, std::optional<std::int32_t>& into) {
            if (auto it = settings->find(name); it != settings->end()) into = it->second;
        };
        take("Gdk/WindowScalingFactor", sources.xsettings_window_scale);
        take("Xft/DPI", sources.xsettings_dpi_1024);
        take("Gdk/UnscaledDPI", sources.xsettings_unscaled_dpi_1024);
    }
    sources.xft_dpi = xft_dpi(connection);
    return sources;
}

DesktopScale read_desktop_scale(X11Connection& connection) {
    return desktop_scale(read_desktop_scale_sources(connection));
}

double web_view_zoom(double scale_factor, int gtk_window_scale, double gtk_text_dpi) {
    const double own = std::max(1, gtk_window_scale) * (gtk_text_dpi > 0.0 ? gtk_text_dpi / k_base_dpi : 1.0);
    const double zoom = scale_factor / own;
    return std::isfinite(zoom) && zoom > 0.0 ? zoom : 1.0;
}

}  // namespace tavelmorn::linux_backend
