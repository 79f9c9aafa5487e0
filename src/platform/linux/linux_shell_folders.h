#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavelmorn::linux_backend {

// The variables the per-user folders are found by.
struct XdgEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> config_home;
    std::optional<std::string> data_home;

    // The process's own environment; HOME falls back to the password database.
    static XdgEnvironment current();
};

// $XDG_CONFIG_HOME/<identifier>, or ~/.config/<identifier> when the variable is unset, empty or
// relative (the base directory specification ignores relative values).
std::expected<std::filesystem::path, std::string> xdg_config_dir(const XdgEnvironment& env,
                                                                 std::string_view identifier);
// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> likewise.
std::expected<std::filesystem::path, std::string> xdg_data_dir(const XdgEnvironment& env,
                                                               std::string_view identifier);

}  // namespace tavelmorn::linux_backend
