#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/updater_state.h"
#include "config/semver.h"
#include "platform/updater.h"

namespace tavelmorn {

// A valid release manifest: its version and this platform's installer.
struct ReleaseManifest {
    SemVer version;
    AvailableUpdate update;
};

// The semantic version in a manifest's version text: the text without a leading "v".
std::string_view bare_version(std::string_view version_text);

// Reads a manifest for this platform: the first of `platform_keys` found in `platforms`, or the
// top-level `url` and `signature` of a manifest without `platforms`.
std::expected<ReleaseManifest, UpdaterError> read_release_manifest(
    const nlohmann::json& manifest, const std::vector<std::string>& platform_keys);

}  // namespace tavelmorn
