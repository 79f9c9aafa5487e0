#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/io_error.h"
#include "platform/environment.h"
#include "platform/file_ops.h"
#include "settings/settings.h"

namespace tavelmorn {

inline constexpr std::string_view settings_file_name = "settings.json";
inline constexpr std::string_view settings_temp_file_name = "settings.json.tmp";
// The program writes a few hundred bytes; a longer settings.json is not one of its files.
inline constexpr std::size_t k_settings_file_max_bytes = 1u << 20;

// The application config folder as the shell's path resolver answers it: the folder, or the
// resolver's error text. The store takes it as a value so it does not depend on the shell.
using ConfigFolder = std::expected<std::filesystem::path, std::string>;

std::filesystem::path join_name(const std::filesystem::path& folder, std::string name);

// Renames in one step, replacing an existing target; the operating system's error unchanged.
std::expected<void, IoError> rename_replacing(const std::filesystem::path& source,
                                              const std::filesystem::path& target, FileOps& ops);

// Never fails: a missing, unreadable, malformed or oversized settings.json, or one that is not a
// regular file, yields the defaults as a whole.
Settings load_settings(const std::filesystem::path& config_folder, const Environment& environment,
                       FileOps& ops);
Settings load_settings_or_default(const ConfigFolder& config_folder, const Environment& environment,
                                  FileOps& ops);

// Replaces settings.json through settings.json.tmp, so a reader sees the old or the new file whole.
std::expected<void, IoError> save_settings(const std::filesystem::path& config_folder,
                                           const Settings& settings, FileOps& ops);

// The bodies of the settings commands; errors are the texts the page shows.
std::expected<Settings, std::string> get_settings(const ConfigFolder& config_folder,
                                                  const Environment& environment, FileOps& ops);
// Saves and returns what was stored, read back from the file.
std::expected<Settings, std::string> set_settings(const ConfigFolder& config_folder, const Settings& settings,
                                                  const Environment& environment, FileOps& ops);

}  // namespace tavelmorn
