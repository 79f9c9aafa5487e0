#include "app/updater/update_item.h"

#include <fmt/format.h>

#include "app/state.h"
#include "app/status.h"
#include "app/tray.h"
#include "app/updater/update_check.h"
#include "app/updater/update_install.h"
#include "app/updater/update_manifest.h"
#include "config/app_config.h"

namespace tavelmorn {

UpdateItemLabel update_item_label(const UpdaterPhase& phase) {
    switch (phase.kind()) {
        case UpdaterPhaseKind::Idle:
            return {"Check for updates", true};
        case UpdaterPhaseKind::Checking:
            return {"Checking for updates\u2026", false};
        case UpdaterPhaseKind::UpToDate:
            return {"No update available. Check again", true};
        case UpdaterPhaseKind::Available:
            return {fmt::format("Update to {} and restart",
                                bare_version(phase.update() ? phase.update()->version : "")),
                    true};
        case UpdaterPhaseKind::Downloading:
            return {fmt::format("Downloading {}\u2026", bare_version(phase.version())), false};
        case UpdaterPhaseKind::Installing:
            return {fmt::format("Installing {}\u2026", bare_version(phase.version())), false};
        case UpdaterPhaseKind::Failed:
            return {"Update failed. Try again", true};
    }
    return {"Check for updates", true};
}

bool updates_enabled(const nlohmann::json& plugin_settings) {
    if (!plugin_settings.is_object()) return false;
    auto updater = plugin_settings.find("updater");
    if (updater == plugin_settings.end() || !updater->is_object()) return false;
    auto endpoints = updater->find("endpoints");
    if (endpoints == updater->end()) return false;
    // Only the presence of entries counts here, not their type: [5] enables the item, and
    // read_updater_config then reports the entry as an error.
    return endpoints->is_array() && !endpoints->empty();
}

bool updates_enabled(const AppConfig& config) {
    return updates_enabled(config.plugin_settings);
}

void refresh_update_item(AppHandle& app) {
    // Without endpoints the item keeps its fixed text for good.
    if (!updates_enabled(app.config())) return;
    UpdateItemLabel label;
    {
        auto status = app.state<State>().updater_status.lock();
        label = update_item_label(status->phase);
    }
    Tray& tray = app.state<Tray>();
    (void)tray.update->set_text(label.text);
    (void)tray.update->set_enabled(label.enabled);
}

void fail_update(AppHandle& app, const std::string& error_text) {
    // The phase must be set before the refresh, which reads it back to choose the label.
    app.state<State>().updater_status.lock()->set_phase(UpdaterPhase::failed());
    refresh_update_item(app);
    set_status(app, fmt::format("Error: update: {}", error_text));
}

void on_update_item_clicked(AppHandle& app) {
    // The download tests the phase itself and changes nothing unless it is Available, so false
    // leads on to a check. While a download or install runs, the check returns as well and the
    // click has no effect.
    if (start_update_download(app)) return;
    start_update_check(app, true);
}

}  // namespace tavelmorn
