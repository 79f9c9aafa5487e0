#include "app/updater/update_manifest.h"

#include <fmt/format.h>

#include <optional>

namespace tavelmorn {
namespace {

// The returned std::unexpected converts to any std::expected with this error type, so functions
// with different value types can share it.
std::unexpected<UpdaterError> invalid(std::string text) {
    return std::unexpected(UpdaterError{std::move(text)});
}

// A text field that may be missing; an error when it is there with another type.
std::expected<std::optional<std::string>, UpdaterError> optional_text(const nlohmann::json& object,
                                                                      const char* key) {
    auto it = object.find(key);
    // A JSON null counts as missing, so "notes": null is accepted like a manifest without notes.
    // An empty string counts as present.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return invalid(fmt::format("the `{}` field of the updater response is not a text", key));
    return std::optional<std::string>(it->get<std::string>());
}

// The download address and signature of one entry (or of the top level). An empty text sets
// neither: without it nothing could be downloaded or verified, so the check fails before any
// download.
std::expected<void, UpdaterError> read_installer(const nlohmann::json& entry, AvailableUpdate& update) {
    auto url = optional_text(entry, "url");
    if (!url) return std::unexpected(url.error());
    if (!*url || (*url)->empty()) return invalid("the `url` field was not set on the updater response");
    auto signature = optional_text(entry, "signature");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature || (*signature)->empty())
        return invalid("the `signature` field was not set on the updater response");
    update.url = std::move(**url);
    update.signature = std::move(**signature);
    return {};
}

}  // namespace

std::string_view bare_version(std::string_view version_text) {
    // Release tags are often written with a leading "v".
    if (version_text.starts_with('v')) version_text.remove_prefix(1);
    return version_text;
}

std::expected<ReleaseManifest, UpdaterError> read_release_manifest(
    const nlohmann::json& manifest, const std::vector<std::string>& platform_keys) {
    if (!manifest.is_object()) return invalid("the updater response is not a JSON object");
    auto version_text = optional_text(manifest, "version");
    if (!version_text) return std::unexpected(version_text.error());
    if (!*version_text) return invalid("the `version` field was not set on the updater response");
    auto version = parse_semver(bare_version(**version_text));
    if (!version)
        return invalid(
            fmt::format("the updater response's `version` is not a semantic version: {}", version.error()));

    ReleaseManifest out;
    out.version = *version;
    out.update.version = std::move(**version_text);
    auto notes = optional_text(manifest, "notes");
    if (!notes) return std::unexpected(notes.error());
    auto pub_date = optional_text(manifest, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    out.update.notes = std::move(*notes);
    out.update.pub_date = std::move(*pub_date);

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end()) {
        if (auto read = read_installer(manifest, out.update); !read) return std::unexpected(read.error());
        return out;
    }
    if (!platforms->is_object())
        return invalid("the `platforms` field of the updater response is not an object");
    for (const std::string& key : platform_keys) {
        auto entry = platforms->find(key);
        if (entry == platforms->end()) continue;
        if (!entry->is_object())
            return invalid(fmt::format("the platform `{}` of the updater response is not an object", key));
        if (auto read = read_installer(*entry, out.update); !read) return std::unexpected(read.error());
        return out;
    }
    return invalid(fmt::format("the platform `{}` was not found in the response `platforms` object",
                               platform_keys.empty() ? std::string() : platform_keys.front()));
}

}  // namespace tavelmorn
