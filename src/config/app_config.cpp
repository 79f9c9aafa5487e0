/*
 * Assembles the built-in configuration from fixed texts, the embedded pages, the updater settings
 * and two static tables. The command list gives each command its permissions, while the access
 * rows say which window labels may call it; the two are separate and have to be kept in step by
 * hand. A configuration is returned only when the version text and the window patterns all parse.
 * The icon and updater helpers produce values in the form that the assembly takes as arguments.
 */
#include "config/app_config.h"

#include <algorithm>

#include "config/page_scripts.h"
#include "config/updater_build.h"

namespace tavelmorn {
namespace {

// A row as plain text; build_app_context compiles its window names into patterns.
struct AccessRow {
    const char* command;
    std::vector<const char*> windows;
};

// Which window may call which command; rows ordered by command name. Nothing else is granted:
// no component, window, event-emit or unlisten command, and nothing for "countdown-<n>".
const std::vector<AccessRow>& access_rows() {
    // The listen command is the one entry that program_commands does not have, so it gets an
    // access row but no allow or deny permission.
    static const std::vector<AccessRow> rows = {
        {"finish_permission_setup", {"settings"}},
        {"get_settings", {"settings"}},
        {"highlight_save", {"preview"}},
        {"highlight_start", {"preview"}},
        {"overlay_cancel", {"overlay-*"}},
        {"overlay_done", {"overlay-*"}},
        {"permission_status", {"settings"}},
        {"plugin:event|listen", {"preview", "settings"}},
        {"preview_original", {"preview"}},
        {"preview_state", {"preview"}},
        {"render_input", {"renderer-*"}},
        {"render_opts", {"renderer-*"}},
        {"render_output", {"renderer-*"}},
        {"set_settings", {"settings"}},
        {"start_guide", {"settings"}},
    };
    return rows;
}

// Turns set_settings into set-settings; the caller puts "allow-" or "deny-" in front.
std::string permission_name(const std::string& command) {
    std::string name = command;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

}  // namespace

// A command added here also needs an access row, because access_allowed refuses a command that has
// none, whichever window calls it.
const std::vector<std::string>& program_commands() {
    static const std::vector<std::string> commands = {
        "finish_permission_setup",
        "get_settings",
        "highlight_save",
        "highlight_start",
        "overlay_cancel",
        "overlay_done",
        "permission_status",
        "preview_original",
        "preview_state",
        "render_input",
        "render_opts",
        "render_output",
        "set_settings",
        "start_guide",
    };
    return commands;
}

// Looks only at the first 24 bytes and does not decode the picture, so a result proves an intact
// header, not a readable image. The length test comes first in the condition, which keeps the
// later comparisons and reads in range.
std::optional<WindowIcon> window_icon_from_png(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature, IHDR length and type, then width and height big-endian.
    if (png.size() < 24 || !std::equal(std::begin(k_signature), std::end(k_signature), png.begin()) ||
        !std::equal(png.begin() + 12, png.begin() + 16, "IHDR")) {
        return std::nullopt;
    }
    // Reads four bytes with the highest first: 00 00 01 00 gives 256. Each byte is widened before
    // its shift, because it would otherwise promote to a signed int and a top byte of 0x80 or more
    // would reach the sign bit. The furthest read is at index 23, the last byte that the length
    // test guarantees.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
               (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
    };
    WindowIcon icon{{png.begin(), png.end()}, be32(16), be32(20)};
    // PNG does not permit a zero width or height, so such a header is treated like a file of
    // another kind.
    if (icon.width == 0 || icon.height == 0) return std::nullopt;
    return icon;
}

UpdaterBuildSettings release_updater_settings() {
    UpdaterBuildSettings settings;
    // The array ends with a null pointer instead of carrying a count; if null comes first, the
    // endpoint list stays empty.
    for (const char* const* endpoint = build::k_updater_endpoints; *endpoint != nullptr; ++endpoint) {
        settings.endpoints.emplace_back(*endpoint);
    }
    settings.pubkey = build::k_updater_pubkey;
    return settings;
}

std::expected<AppConfig, std::string> build_app_context(std::span<const EmbeddedPage> pages,
                                                        const UpdaterBuildSettings& updater,
                                                        std::optional<WindowIcon> icon) {
    AppConfig config;
    config.product_name = "Tavelmorn Screenshot";
    config.app_identifier = k_app_identifier;
    config.content_security_policy = std::nullopt;
    config.global_page_api = true;
    config.frontend_dist = "../ui";
    config.bundle_icons = {"icons/icon-128.png", "icons/icon-32.png", "icons/icon.ico"};

    // Made an array explicitly so that an empty endpoint list is written as [], where a default
    // json value would be null.
    nlohmann::json endpoints = nlohmann::json::array();
    for (const auto& endpoint : updater.endpoints) endpoints.push_back(endpoint);
    // nlohmann::json keeps object keys sorted, which is the order the component expects.
    config.plugin_settings = {
        {"updater",
         {{"endpoints", endpoints}, {"pubkey", updater.pubkey}, {"windows", {{"installMode", "passive"}}}}},
    };
    // Only a view is stored, so the page table must outlive the configuration.
    config.embedded_pages = pages;
    config.default_window_icon = std::move(icon);

    auto version = parse_semver("0.2.0");
    if (!version) return std::unexpected("version: " + version.error());
    config.package = PackageInfo{config.product_name, *version, "", "Tavelmorn desktop evidence screenshot",
                                 "tavelmorn-screenshot"};

    for (const auto& command : program_commands()) {
        // For get_settings this adds allow-get-settings with true, and the next line adds
        // deny-get-settings with false.
        config.command_permissions.push_back({"allow-" + permission_name(command), command, true});
        config.command_permissions.push_back({"deny-" + permission_name(command), command, false});
    }

    for (const auto& row : access_rows()) {
        CommandAccess access{row.command, {}};
        for (const char* window : row.windows) {
            // Compiling rejects only empty text, so the error below can arise only from an empty
            // window name in the table.
            auto pattern = WindowPattern::compile(window);
            if (!pattern)
                return std::unexpected("window pattern " + std::string(window) + ": " + pattern.error());
            access.windows.push_back(std::move(*pattern));
        }
        config.command_access.push_back(std::move(access));
    }

    config.page_api_scripts = {page_api_script(scheme_post_transport()), clipboard_page_api_script(),
                               global_shortcut_page_api_script(), updater_page_api_script()};
    return config;
}

}  // namespace tavelmorn
