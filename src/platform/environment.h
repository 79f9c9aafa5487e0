#pragma once

#include <filesystem>

namespace tavelmorn {

// What the default settings take from the user's session. Tests give their own answers, so that
// nothing touches the real user's folders.
class Environment {
  public:
    virtual ~Environment() = default;
    // The user's folder for downloaded files, where captures go until the user picks another; a
    // relative path when the session names no home folder.
    virtual std::filesystem::path downloads_folder() const = 0;
};

}  // namespace tavelmorn
