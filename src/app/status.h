#pragma once

#include <string>
#include <string_view>

#include "platform/app_handle.h"

namespace tavelmorn {

// The one way the program reports outside a page: the tray's status line and the icon's tooltip.
// Does nothing before the tray is registered. Main thread.
void set_status(AppHandle& app, const std::string& text);

// The status line: the first 80 Unicode scalar values, and "…" when the text was longer.
std::string status_menu_text(std::string_view text);
// The product name, the hotkey warning and the whole text, each left out when empty, one a line.
std::string status_tooltip(std::string_view product_name, std::string_view warning, std::string_view text);

}  // namespace tavelmorn
