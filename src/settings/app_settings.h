#pragma once

#include "platform/app_handle.h"
#include "record/capture_files.h"
#include "settings/settings.h"
#include "settings/settings_store.h"

namespace tavelmorn {

// The application config folder from the shell's path resolver, or the resolver's error text.
ConfigFolder app_config_folder(AppHandle& app);
// The application data folder from the shell's path resolver, or the resolver's error text.
AppDataFolder app_data_folder(AppHandle& app);
// The stored settings, or the defaults when the folder or the file cannot be read. Never fails.
Settings load_settings_or_default(AppHandle& app);

}  // namespace tavelmorn
