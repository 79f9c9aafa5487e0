#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tavelmorn::linux_backend {

// What the user's folders are found by: environment variables and the small per-user
// configuration files that name the folders. Tests give their own answers.
class UserSession {
  public:
    virtual ~UserSession() = default;
    // The variable's value as bytes, none when it is unset.
    virtual std::optional<std::string> variable(std::string_view name) const = 0;
    // The whole file, none when it cannot be read.
    virtual std::optional<std::string> read_text_file(const std::filesystem::path& path) const = 0;
};

// The user's Downloads folder: XDG_DOWNLOAD_DIR of the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs,
// else ~/.config/user-dirs.dirs) with "$HOME" expanded; else $HOME/Downloads; else the relative
// path "Downloads".
std::filesystem::path xdg_downloads_folder(const UserSession& session);

// The environment of this process and its file system.
const Environment& process_environment();

}  // namespace tavelmorn::linux_backend
