#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/access.h"
#include "config/embedded_pages.h"
#include "config/semver.h"

namespace tavelmorn {

// The application identifier, which names the per-user folders; known before anything is built.
inline constexpr const char* k_app_identifier = "example.tavelmorn.screenshot";

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// One permission of the program's own manifest.
struct CommandPermission {
    std::string identifier;  // "allow-get-settings"
    std::string command;     // "get_settings"
    bool allow = true;
};

// The icon of every window and of the tray: a PNG and its size in pixels.
struct WindowIcon {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What the build fixes about the self-update component.
struct UpdaterBuildSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// The built-in application configuration, read-only once built.
struct AppConfig {
    std::string product_name;
    std::string app_identifier;
    // Every window is created by code.
    std::vector<std::string> windows;
    std::optional<std::string> content_security_policy;
    bool global_page_api = true;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    nlohmann::json plugin_settings;
    std::span<const EmbeddedPage> embedded_pages;
    std::optional<WindowIcon> default_window_icon;
    PackageInfo package;
    std::vector<CommandPermission> command_permissions;
    std::vector<CommandAccess> command_access;
    std::vector<std::string> page_api_scripts;
};

// The updater settings the release build was configured with (CMake cache values).
UpdaterBuildSettings release_updater_settings();

// Assembles the configuration. Fails only on a defect of the build (the version text or a window
// pattern that does not compile).
std::expected<AppConfig, std::string> build_app_context(std::span<const EmbeddedPage> pages,
                                                        const UpdaterBuildSettings& updater,
                                                        std::optional<WindowIcon> icon);

// The icon read from a PNG file's bytes; none when they are not a PNG.
std::optional<WindowIcon> window_icon_from_png(std::span<const std::uint8_t> png);

// The 14 commands of the program's own, in the manifest's (alphabetical) order.
const std::vector<std::string>& program_commands();

}  // namespace tavelmorn
