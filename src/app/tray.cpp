/*
 * Builds the tray menu and turns its clicks into actions. The string id given to an item at
 * creation is what comes back on a click, so the ids in build_tray and on_tray_menu_event have to
 * match. The items whose look changes later are kept in the managed Tray, through which the rest
 * of the program reaches them. The delay setting lives in the settings file, with the check mark
 * and the settings page kept in step with it, and the settings window is created on demand and
 * reused while it exists.
 */
#include "app/tray.h"

#include <fmt/format.h>

#include "app/status.h"
#include "app/updater/update_item.h"
#include "base/json_writer.h"
#include "capture/capture_flow.h"
#include "config/app_config.h"
#include "settings/app_settings.h"

namespace tavelmorn {
namespace {

// Reduces the tray facility's error to its message, the form in which build_tray passes errors on.
std::expected<std::shared_ptr<TrayMenuItem>, std::string> make_item(AppHandle& app, MenuItemOptions options) {
    auto item = app.tray_host().create_item(options);
    if (!item) return std::unexpected(item.error().message);
    return *item;
}

void toggle_delay(AppHandle& app) {
    // Starts from the stored settings, because save_settings receives the whole set and only the
    // delay is meant to change here.
    Settings settings = load_settings_or_default(app);
    // The item's own check mark supplies the new value. If it cannot be read, the delay loaded
    // above stays.
    if (auto checked = app.state<Tray>().delay->is_checked()) settings.delay = *checked;
    auto folder = app_config_folder(app);
    if (!folder) {
        set_status(app, fmt::format("Error: settings not saved: {}", folder.error()));
        return;
    }
    // A failed save returns before the event below, so the settings page hears only of a delay
    // that was stored.
    if (auto saved = save_settings(*folder, settings, app.file_ops()); !saved) {
        set_status(app, fmt::format("Error: settings not saved: {}", saved.error().text()));
        return;
    }
    (void)app.shell().emit_to(k_settings_label, "delay", settings.delay ? "true" : "false");
}

// What the settings page cannot ask for itself: whether updates are configured, and the desktop it
// runs on (its permission note differs per desktop).
std::string settings_page_globals(AppHandle& app) {
    // The name goes through the JSON writer so that it lands in the script as a quoted, escaped
    // string literal.
    std::string desktop;
    json::append_string(desktop, app.system().os_name());
    return fmt::format("window.screenshotUpdatesEnabled = {};\nwindow.screenshotDesktop = {};",
                       updates_enabled(app.config()) ? "true" : "false", desktop);
}

}  // namespace

std::expected<void, std::string> build_tray(AppHandle& app) {
    const AppConfig& config = app.config();
    // Created in the order of the start-up (status, delay, update first); shown in menu order.
    auto status = make_item(app, {"status", MenuEntryKind::Normal, "Ready", false, false});
    if (!status) return std::unexpected(status.error());
    Settings settings = load_settings_or_default(app);
    auto delay = make_item(app, {"delay", MenuEntryKind::Check, "3 s delay", true, settings.delay});
    if (!delay) return std::unexpected(delay.error());
    // Without configured updates the item keeps a fixed text and is disabled, so no click can
    // start a check from it.
    UpdateItemLabel label = updates_enabled(config) ? update_item_label(UpdaterPhase::idle())
                                                    : UpdateItemLabel{k_updates_disabled_text, false};
    auto update = make_item(app, {"update", MenuEntryKind::Normal, label.text, label.enabled, false});
    if (!update) return std::unexpected(update.error());
    auto separator1 = make_item(app, {"", MenuEntryKind::Separator, "", true, false});
    if (!separator1) return std::unexpected(separator1.error());
    auto region = make_item(app, {"region", MenuEntryKind::Normal, "Capture region", true, false});
    if (!region) return std::unexpected(region.error());
    auto window = make_item(app, {"window", MenuEntryKind::Normal, "Capture window", true, false});
    if (!window) return std::unexpected(window.error());
    auto screen = make_item(app, {"screen", MenuEntryKind::Normal, "Capture screen", true, false});
    if (!screen) return std::unexpected(screen.error());
    auto separator2 = make_item(app, {"", MenuEntryKind::Separator, "", true, false});
    if (!separator2) return std::unexpected(separator2.error());
    auto settings_item = make_item(app, {"settings", MenuEntryKind::Normal, "Settings\u2026", true, false});
    if (!settings_item) return std::unexpected(settings_item.error());
    auto quit = make_item(app, {"quit", MenuEntryKind::Normal, "Quit", true, false});
    if (!quit) return std::unexpected(quit.error());

    auto menu = app.tray_host().create_menu({*status, *separator1, *region, *window, *screen, *delay,
                                             *separator2, *settings_item, *update, *quit});
    if (!menu) return std::unexpected(menu.error().message);

    // The icon is dereferenced just below, so its absence has to stop the program here.
    if (!config.default_window_icon) fatal("bundle icon");
    // The callback holds the app weakly. The app manages Tray, Tray owns the icon and the icon
    // owns this callback, so a strong handle here would close a cycle that keeps them all alive.
    TrayIconOptions icon_options{TrayIconImage{config.default_window_icon->png}, config.product_name, *menu,
                                 [weak = app.weak()](const std::string& id) {
                                     if (auto app = weak.lock()) on_tray_menu_event(*app, id);
                                 }};
    auto icon = app.tray_host().create_icon(std::move(icon_options));
    if (!icon) return std::unexpected(icon.error().message);

    // Registered last, so a failure in any step above leaves no half-filled Tray for set_status to
    // find.
    app.manage(std::make_shared<Tray>(Tray{*icon, *status, *delay, *update}), "Tray");
    return {};
}

// An id without a branch is ignored, which covers the status line and the separators with their
// empty ids.
void on_tray_menu_event(AppHandle& app, const std::string& id) {
    if (id == "quit") {
        // The explicit 0 matters: on_run_event refuses a request that has no code.
        app.shell().request_exit(0);
    } else if (id == "delay") {
        toggle_delay(app);
    } else if (id == "region") {
        start_capture(app, CaptureMode::Region);
    } else if (id == "window") {
        start_capture(app, CaptureMode::Window);
    } else if (id == "screen") {
        start_capture(app, CaptureMode::Monitor);
    } else if (id == "update") {
        on_update_item_clicked(app);
    } else if (id == "settings") {
        open_settings_window(app);
    }
}

void open_settings_window(AppHandle& app) {
    const AppConfig& config = app.config();
    std::string title = fmt::format("{} settings", config.product_name);
    Shell& shell = app.shell();
    // An existing window is brought forward with its page as it is. The globals script is handed
    // over only when a window is built, so its values date from that moment.
    if (shell.has_window(k_settings_label)) {
        (void)shell.show(k_settings_label);
        (void)shell.set_focus(k_settings_label);
        return;
    }
    WindowOptions options;
    options.label = k_settings_label;
    options.url = "settings.html";
    options.title = title;
    options.inner_size = LogicalSize{560, 640};
    options.center = true;
    options.focused = true;
    options.initialization_script = settings_page_globals(app);
    // No page exists to show this failure, so it goes to the tray's status line and tooltip.
    if (auto built = shell.build_window(options); !built) {
        set_status(app, fmt::format("Error: settings window: {}", built.error().message));
        return;
    }
    (void)shell.set_focus(k_settings_label);
}

}  // namespace tavelmorn
