#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/updater.h"

namespace tavelmorn {

struct AppConfig;

// What the update steps read from the configuration's updater settings.
struct UpdaterConfig {
    // Tried in this order, used as configured.
    std::vector<std::string> endpoints;
    // The base64 text of the Minisign public-key file.
    std::string pubkey;
};

// The updater settings of the configuration; an error when an endpoint or the key is not a text.
std::expected<UpdaterConfig, UpdaterError> read_updater_config(const AppConfig& config);

}  // namespace tavelmorn
