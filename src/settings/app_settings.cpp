/*
 * Asks the application handle for its folders, reducing a resolver error to its message, and
 * passes the config folder result, error included, on to the settings loader.
 */
#include "settings/app_settings.h"

namespace tavelmorn {

ConfigFolder app_config_folder(AppHandle& app) {
    auto folder = app.shell().app_config_dir();
    if (!folder) return std::unexpected(folder.error().message);
    return *folder;
}

AppDataFolder app_data_folder(AppHandle& app) {
    auto folder = app.shell().app_data_dir();
    if (!folder) return std::unexpected(folder.error().message);
    return *folder;
}

Settings load_settings_or_default(AppHandle& app) {
    return load_settings_or_default(app_config_folder(app), app.environment(), app.file_ops());
}

}  // namespace tavelmorn
