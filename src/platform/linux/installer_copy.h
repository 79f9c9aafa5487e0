#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/updater.h"

namespace tavelmorn::linux_backend {

// memfd_create's contract: a descriptor, or -1 with errno set.
using MemoryFileMaker = std::function<int(const char* name, unsigned int flags)>;

// Where the verified bytes of an installer may be put to be started from.
struct InstallerCopyPlaces {
    MemoryFileMaker make_memory_file;
    // Parents of the private folder, in order of preference, for a kernel that refuses executable
    // memory files.
    std::vector<std::filesystem::path> folder_parents;
};

// The system's memfd_create; $XDG_RUNTIME_DIR, $TMPDIR, /tmp, /var/tmp.
InstallerCopyPlaces system_installer_copy_places();

// The bytes in an executable anonymous memory file, sealed against every change, as a descriptor;
// none when the kernel refuses executable memory files (vm.memfd_noexec 2, or no memfd_create).
std::expected<std::optional<UniqueFd>, UpdaterError> sealed_memory_copy(std::span<const std::uint8_t> bytes,
                                                                        const MemoryFileMaker& make);

// The bytes in a file created exclusively with mode 0700 in a fresh folder of mode 0700 under the
// first parent that lets programs run and that nobody else may change (a folder, not a symbolic
// link, of this user or root, that others may write to only where it is sticky), as a descriptor
// that only reads. A parent where the copy cannot be made (a full disk) gives way to the next; the
// error names the last reason. File and folder are removed before this returns, so that no name
// leads to the bytes any more.
std::expected<UniqueFd, UpdaterError> private_folder_copy(std::span<const std::uint8_t> bytes,
                                                          const std::vector<std::filesystem::path>& parents);

}  // namespace tavelmorn::linux_backend
