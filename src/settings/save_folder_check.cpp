/*
 * Tests a save folder by creating a small file in it, since a real attempt shows whether writing
 * works, and words the two kinds of failure.
 */
#include "settings/save_folder_check.h"

#include <fmt/format.h>

namespace tavelmorn {

std::string SaveFolderError::text() const {
    if (kind == Kind::Missing) return fmt::format("Save folder does not exist: {}", display_path(folder));
    return fmt::format("Cannot write to save folder {}: {}", display_path(folder), error.text());
}

std::expected<void, SaveFolderError> check_save_folder(const std::filesystem::path& folder,
                                                       const System& system, FileOps& ops) {
    // Tested first so that an absent folder is reported as Missing and not as a failed write.
    if (!ops.is_folder(folder))
        return std::unexpected(SaveFolderError{SaveFolderError::Kind::Missing, folder, {}});
    // The process id keeps instances running side by side from sharing a probe name: process 4321
    // uses ".tavelmorn-probe-4321".
    const auto probe = folder / fmt::format(".tavelmorn-probe-{}", system.current_process_id());
    auto handle = ops.open_for_writing(probe, OpenMode::CreateNew);
    if (!handle) {
        return std::unexpected(
            SaveFolderError{SaveFolderError::Kind::NotWritable, folder, std::move(handle.error())});
    }
    (void)ops.close(*handle);
    // A probe that cannot be deleted does not make the folder unusable.
    (void)ops.remove_file(probe);
    return {};
}

}  // namespace tavelmorn
