/*
 * Copies the endpoints and public key out of the plugin settings, for the check and for each
 * signature verification. Wrongly typed entries are errors, while missing ones leave their field
 * empty.
 */
#include "app/updater/updater_config.h"

#include "config/app_config.h"

namespace tavelmorn {

std::expected<UpdaterConfig, UpdaterError> read_updater_config(const AppConfig& config) {
    UpdaterConfig out;
    const nlohmann::json& settings = config.plugin_settings;
    auto updater = settings.is_object() ? settings.find("updater") : settings.end();
    // The object test is repeated so that the end iterator is never dereferenced when settings is
    // not an object.
    if (!settings.is_object() || updater == settings.end() || !updater->is_object())
        return std::unexpected(UpdaterError{"the updater is not configured"});
    // A missing or non-array value gives an empty list, which build_update_checker rejects.
    if (auto endpoints = updater->find("endpoints"); endpoints != updater->end() && endpoints->is_array()) {
        for (const nlohmann::json& endpoint : *endpoints) {
            if (!endpoint.is_string())
                return std::unexpected(
                    UpdaterError{"the update endpoint " + endpoint.dump() + " is not a text"});
            out.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    if (auto pubkey = updater->find("pubkey"); pubkey != updater->end()) {
        if (!pubkey->is_string())
            return std::unexpected(UpdaterError{"the updater's public key is not a text"});
        out.pubkey = pubkey->get<std::string>();
    }
    return out;
}

}  // namespace tavelmorn
