#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "platform/system.h"

namespace tavelmorn {

// The executable file name of a process (the last component of its image path), or none when the
// path cannot be read: the process has ended, belongs to someone the program may not inspect, or
// its path is too long. Bytes that are not UTF-8 become U+FFFD, so the name can go into a record.
std::optional<std::string> process_info(const System& system, std::uint32_t pid);

}  // namespace tavelmorn
