#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/io_error.h"
#include "platform/file_ops.h"
#include "platform/system.h"

namespace tavelmorn {

struct SaveFolderError {
    enum class Kind : std::uint8_t {
        Missing,      // not an existing folder
        NotWritable,  // a file could not be created in it
    };
    Kind kind = Kind::Missing;
    std::filesystem::path folder;
    IoError error;  // NotWritable only

    // "Save folder does not exist: {}" or "Cannot write to save folder {}: {}".
    std::string text() const;
};

// Whether a capture can put its files into the folder: it must be an existing folder (links
// followed), and a probe file named after this process must be creatable in it.
std::expected<void, SaveFolderError> check_save_folder(const std::filesystem::path& folder,
                                                       const System& system, FileOps& ops);

}  // namespace tavelmorn
