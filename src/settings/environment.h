#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavelmorn {

// What the default settings read from the user's session: environment variables and the small
// per-user configuration files that name the user's folders. Tests give their own answers.
class Environment {
  public:
    virtual ~Environment() = default;
    // The variable's value as bytes, none when it is unset.
    virtual std::optional<std::string> variable(std::string_view name) const = 0;
    // The whole file, none when it cannot be read.
    virtual std::optional<std::string> read_text_file(const std::filesystem::path& path) const = 0;
};

// The environment of this process and its file system.
const Environment& process_environment();

// The user's Downloads folder: XDG_DOWNLOAD_DIR of the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs,
// else ~/.config/user-dirs.dirs) with "$HOME" expanded; else $HOME/Downloads; else the relative
// path "Downloads".
std::filesystem::path default_save_folder(const Environment& environment);

}  // namespace tavelmorn
