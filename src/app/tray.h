#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/app_handle.h"
#include "platform/tray.h"

namespace tavelmorn {

// The handles of the notification-area icon and of the three menu items that change later.
// Registered by setup_app once the icon is built; never replaced.
struct Tray {
    std::shared_ptr<TrayIcon> tray;
    std::shared_ptr<TrayMenuItem> status;
    std::shared_ptr<TrayMenuItem> delay;
    std::shared_ptr<TrayMenuItem> update;
};

// The settings window's label, page and size.
inline constexpr const char* k_settings_label = "settings";

// Builds the ten menu entries, the menu and the icon, and registers Tray. An error of the tray
// facility is returned as its text; a configuration without a window icon is fatal ("bundle icon").
std::expected<void, std::string> build_tray(AppHandle& app);
// The handler of every menu click, on the main thread.
void on_tray_menu_event(AppHandle& app, const std::string& id);
// Shows and focuses the settings window, building it when it is missing.
void open_settings_window(AppHandle& app);

}  // namespace tavelmorn
