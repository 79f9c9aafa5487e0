#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/updater/updater_state.h"
#include "platform/app_handle.h"

namespace tavelmorn {

struct AppConfig;

struct UpdateItemLabel {
    std::string text;
    bool enabled = false;
    bool operator==(const UpdateItemLabel&) const = default;
};

// The update item's fixed text when no endpoint is configured.
inline constexpr const char* k_updates_disabled_text = "Install preview updates from the dev website";

// The update item's text and enabled flag for a phase.
UpdateItemLabel update_item_label(const UpdaterPhase& phase);
// Whether the configuration has at least one update endpoint.
bool updates_enabled(const nlohmann::json& plugin_settings);
bool updates_enabled(const AppConfig& config);
// Puts the current phase into the tray's update item. Fatal before the tray is registered.
void refresh_update_item(AppHandle& app);
// Ends the current updater step as failed: phase Failed, item refreshed, "Error: update: {}".
void fail_update(AppHandle& app, const std::string& error_text);

// The tray's "update" action: the download in phase Available, a check with reported errors in
// every other phase.
void on_update_item_clicked(AppHandle& app);

}  // namespace tavelmorn
