#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "platform/environment.h"

namespace tavelmorn {

// The four user settings, in the key order of settings.json and of the command replies.
struct Settings {
    // Who takes the captures; always stored without surrounding white space and at most 100
    // Unicode scalar values long.
    std::string captured_by;
    // Receives the evidence pairs; used as it is (a relative path resolves against the working folder).
    std::filesystem::path save_folder;
    // Whether a capture waits for the 3 s countdown.
    bool delay = false;
    bool daily_update_check = true;

    bool operator==(const Settings&) const = default;
};

// The display text of a save folder that JSON cannot hold.
inline constexpr std::string_view invalid_path_text = "path contains invalid UTF-8 characters";

Settings default_settings(const Environment& environment);

// Without Unicode white space at either end and cut to its first 100 Unicode scalar values.
std::string normalize_captured_by(std::string_view text);

// The reply form: compact JSON, no white space at all.
std::expected<std::string, std::string> settings_to_json(const Settings& settings);
// The file form: two-space indent, no line break after the closing brace.
std::expected<std::string, std::string> settings_to_pretty_json(const Settings& settings);

// Reads settings.json's bytes: one object (or its array form by position) with the four keys, each
// optional, unknown keys skipped, a duplicate key, a wrong type or anything around the document but
// white space refused. Missing keys take the defaults. No normalisation.
std::expected<Settings, json::ReadError> parse_settings_file(std::string_view bytes,
                                                             const Environment& environment);

// Reads the command argument `settings` by the same rules from an already parsed value; the error
// is the reader's text, naming its expectation as "struct Settings". No normalisation.
std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value,
                                                         const Environment& environment);

}  // namespace tavelmorn
