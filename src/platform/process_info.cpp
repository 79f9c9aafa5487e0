#include "platform/process_info.h"

#include <filesystem>

namespace tavelmorn {

std::optional<std::string> process_info(const System& system, std::uint32_t pid) {
    const std::optional<std::string> path = system.process_image_path(pid);
    if (!path) return std::nullopt;
    // The platform's own separator: a path without one is returned whole.
    const std::string name = std::filesystem::path(*path).filename().string();
    return lossy_utf8(name);
}

}  // namespace tavelmorn
