#include "app/status.h"

#include <algorithm>

#include "app/state.h"
#include "app/tray.h"
#include "base/utf8.h"
#include "config/app_config.h"

namespace tavelmorn {
namespace {

constexpr std::size_t k_status_scalars = 80;

// The byte length of the first n scalar values of UTF-8 text; a broken sequence counts its lead
// byte alone so that nothing is cut inside a valid character.
std::size_t prefix_bytes(std::string_view text, std::size_t n, bool& cut) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
        pos += std::max<std::size_t>(1, utf8_sequence_length(text.substr(pos)));
    }
    cut = pos < text.size();
    return pos;
}

}  // namespace

std::string status_menu_text(std::string_view text) {
    bool cut = false;
    std::size_t bytes = prefix_bytes(text, k_status_scalars, cut);
    if (!cut) return std::string(text);
    return std::string(text.substr(0, bytes)) + "\u2026";
}

std::string status_tooltip(std::string_view product_name, std::string_view warning, std::string_view text) {
    std::string tooltip;
    for (std::string_view line : {product_name, warning, text}) {
        if (line.empty()) continue;
        if (!tooltip.empty()) tooltip += '\n';
        tooltip += line;
    }
    return tooltip;
}

void set_status(AppHandle& app, const std::string& text) {
    Tray* tray = app.try_state<Tray>();
    if (tray == nullptr) return;
    (void)tray->status->set_text(status_menu_text(text));
    std::string warning = app.state<State>().hotkey_warning.copy();
    (void)tray->tray->set_tooltip(status_tooltip(app.config().product_name, warning, text));
}

}  // namespace tavelmorn
