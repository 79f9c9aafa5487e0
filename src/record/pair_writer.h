#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/io_error.h"
#include "platform/file_ops.h"

namespace tavelmorn {

// Appended to the last component of a final path while its file is being written.
inline constexpr std::string_view part_suffix = ".tavelmorn-part";

// A single name inside a folder: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_file_name(std::string_view name);

// The temporary path of a final path: "<final>.tavelmorn-part", no separator in between.
std::filesystem::path part_path(std::filesystem::path final_path);

struct PartPaths {
    std::filesystem::path png;
    std::filesystem::path json;
};
PartPaths part_paths(const std::filesystem::path& png_final, const std::filesystem::path& json_final);

// Nothing, or "<path> already exists" when any entry answers to the path (links not followed).
std::expected<void, IoError> ensure_absent(const std::filesystem::path& path, FileOps& ops);

// Deletes the file; a file that is not there counts as deleted.
std::expected<void, IoError> remove_if_present(const std::filesystem::path& path, FileOps& ops);

// Writes `<name>.png` and `<name>.json` into the folder so that neither replaces an existing
// entry and neither is ever seen half-written: both go to temporary names, are flushed, and are
// then moved into place, the PNG first and the JSON last, so a JSON under its final name means a
// complete pair. After any failure no file of this call is left under a final or a temporary name.
// A name that is not a plain file name is refused before anything is touched.
std::expected<void, IoError> write_pair_atomically(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::uint8_t> png, std::string_view json,
                                                   FileOps& ops);

}  // namespace tavelmorn
